// Interface names by interface id; they are also the keys of the state registry.
#include "api.h"
#include "gateway_facts.h"

const char *const caIfName[DORN_IF_COUNT] = {DORN_IF_NAME_LIST};
