// The Varnok backend's seam: bring-up and tear-down, the module sets, WAN
// and line mode, the LED policy, ports. The Varnok_* exports wrap these;
// each logs under its export's name.
#pragma once

#include <cstdint>

#include "api.h"

namespace dorn::backend {

// Both module sets, the offload engine, the Ethernet port names (bringup.cpp).
int init();
int uninit();

// The module sets (module_sets.cpp).
int load_common_modules();
int remove_common_modules();
int load_wan_modules();
int remove_wan_modules();

// WAN switch-over and DSL line mode (wan.cpp).
int wan_switch_over(int *pWanMode);
int line_mode_load(uint32_t tcMode);
int line_mode_unload(uint32_t tcMode);

// What the LEDs show for an interface state (led_policy.cpp).
int set_interface(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record);

// The engine's port id of an interface, bridge acceleration, the WAN PHY GPIO (ports.cpp).
int port_id(const char *ifName);
int set_bridge_accel(const char *state);
int set_wan_phy_gpio(uint8_t value);

}  // namespace dorn::backend
