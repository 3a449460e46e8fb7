// The old name of support.h, for the suites that still include it.
#pragma once

#include "support.h"

namespace cfgtest = dorntest;
