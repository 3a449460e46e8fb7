// The LEDs' seam: class paths, one attribute write, the trigger writers and
// the dispatcher. LED_GetInfo, LED_SetAttribute, LED_Trigger* and
// DORN_LEDSetAttribute wrap these; each logs under its export's name.
#pragma once

#include "api.h"

namespace dorn::leds {

// Writes the LED's class directory into `path` (DORN_LED_PATH_SIZE bytes); -1 for an unknown id.
int path_of(unsigned int ledId, char *path);
// Writes `value` in one write to an attribute that must exist; -1 on any failure.
int set_attribute(const char *path, const char *value);

int timer(unsigned int ledId, const LEDAttr_cfg_t *record);
int netdev(unsigned int ledId, const LEDAttr_cfg_t *record);
// Selects any trigger by its name, then the brightness.
int generic(unsigned int ledId, const char *trigger, const LEDAttr_cfg_t *record);

// Hands the request to the writer of `triggerType` (LED_TRIGGER_*).
int apply(unsigned int ledId, unsigned int triggerType, const LEDAttr_cfg_t *record);

}  // namespace dorn::leds
