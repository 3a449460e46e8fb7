// The LEDs as the rest of the library uses them: the LED class paths, one
// attribute write, the three trigger writers and the request dispatcher. The
// exported LED_GetInfo, LED_SetAttribute, LED_TriggerTimer,
// LED_TriggerNetDev, LED_TriggerGeneric and DORN_LEDSetAttribute are these;
// each operation logs under that exported name, whoever calls it.
#pragma once

#include "api.h"

namespace dorn::leds {

// The LED's directory in the LED class into `path` (DORN_LED_PATH_SIZE bytes); -1 for an unknown id.
int path_of(unsigned int ledId, char *path);
// `value` in one write to an attribute that must exist; -1 on any failure.
int set_attribute(const char *path, const char *value);

int timer(unsigned int ledId, const LEDAttr_cfg_t *record);
int netdev(unsigned int ledId, const LEDAttr_cfg_t *record);
// Any trigger by its name, and the brightness.
int generic(unsigned int ledId, const char *trigger, const LEDAttr_cfg_t *record);

// The request of trigger type `triggerType` (LED_TRIGGER_*), by the writer of that type.
int apply(unsigned int ledId, unsigned int triggerType, const LEDAttr_cfg_t *record);

}  // namespace dorn::leds
