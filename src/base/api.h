// The library's view of its public header: everything declared there is
// exported; everything else stays hidden (-fvisibility=hidden).
#pragma once

#pragma GCC visibility push(default)
#include "sysdorn.h"
#pragma GCC visibility pop
