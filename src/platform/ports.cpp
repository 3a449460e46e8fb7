// Port ids and bridge acceleration of the offload engine; the WAN PHY GPIO hook.
#include <cstring>

#include "api.h"
#include "drivers.h"
#include "log.h"

int Varnok_PortIdGet(const char *ifName) {
    if (ifName == nullptr) return OFL_ERR_IOCTL;
    OFLPortId_t rec;
    memset(&rec, 0, sizeof rec);
    // A name of 16 characters or more fills the field without a terminator.
    const size_t n = strnlen(ifName, sizeof rec.caIntfName);
    memcpy(rec.caIntfName, ifName, n);
    const int rc = OFL_IOCTL(OFL_CMD_GET_PORTID, &rec);
    if (rc != 0) {
        DORN_LOG(dorn::kDebug, "oflcmd get portid failed\n");
        return rc;
    }
    char name[sizeof rec.caIntfName + 1];
    memcpy(name, rec.caIntfName, n);
    name[n] = '\0';
    DORN_LOG(dorn::kDebug, "Interface = %s; PortId=%d\n", name, static_cast<int>(rec.nPortId));
    return rec.nPortId;
}

int Varnok_SetBridgeAcclState(const char *state) {
    if (state == nullptr) {
        DORN_LOG(dorn::kErr, "Function called with NULL pointer!\n");
        return -1;
    }
    int rc = -1;
    OFLBridgeAccel_t rec;
    memset(&rec, 0, sizeof rec);
    if (strcmp(state, "enable") == 0 || strcmp(state, "disable") == 0) {
        rec.nEnable = state[0] == 'e' ? 1 : 0;
        rc = OFL_IOCTL(OFL_CMD_SET_BRIDGE_ACCEL, &rec);
    } else {
        DORN_LOG(dorn::kErr, "Function called with unrecognized input value %s\n", state);
    }
    DORN_LOG(dorn::kDebug, "Setting bridge to %s done with return value %d\n", state, rc);
    return rc;
}

int Varnok_SetWanPhyGpio(uint8_t value) {
    (void)value;  // no WAN PHY GPIO on this platform
    return 0;
}
