// The offload engine as the rest of the library uses it: the device channel,
// start and stop, the interfaces it accelerates and its hook switch. The
// exported OFL_IOCTL, OFLInit, OFLUnInit, OFLIntfAdd, OFLIntfDel and
// OFLEnHook are these; each operation logs under that exported name,
// whoever calls it.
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
