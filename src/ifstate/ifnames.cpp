// Interface names by interface id; they are also the keys of the state registry.
#include "api.h"

const char *const caIfName[DORN_IF_COUNT] = {
    "BOOTING", "LAN",  "ETHWAN", "DSLWAN", "GPONWAN", "WIFI2",    "WIFI5",    "WIFI5G2",
    "FXS1",    "FXS2", "SFP",    "LTE",    "VDSL1",   "VDSL2",    "POWER",    "INITDONE",
    "INTERNET", "DECT", "VOIP0", "VOIP1",  "WPS",     "SHDAP",
};
