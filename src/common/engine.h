// The offload engine's seam: the device channel, start and stop, attach and
// detach, the hook switch. OFL_IOCTL, OFLInit, OFLUnInit, OFLIntfAdd,
// OFLIntfDel and OFLEnHook wrap these; each logs under its export's name.
#pragma once

#include <cstdint>

#include "api.h"

namespace dorn::engine {

// One request on the engine's device, opened for it alone: 0, OFL_ERR_OPEN
// or OFL_ERR_IOCTL.
int request(uint32_t number, void *arg);

// The driver's maxima, the start, both hooks on, the VLAN range; -1 without a record.
int start(const OFLInit_cfg_t *cfg);
int stop();

// A LAN or WAN interface (cfg->bWan) handed to the engine or taken from it.
int attach(const OFLIntf_cfg_t *cfg);
int detach(const OFLIntf_cfg_t *cfg);

// The hooks switched as the record says; the driver reads the record as it is.
int hook(OFLEnable_t *rec);

}  // namespace dorn::engine
