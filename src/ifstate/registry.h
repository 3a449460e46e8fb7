// The registry's seam: read a key, rewrite its line, record an interface's
// state and show it. dorn_getIfData, dorn_setIfData, Interface_setState and
// DORN_InterfaceSetState wrap these; each logs under its export's name.
#pragma once

#include "api.h"

namespace dorn::registry {

// Reads `key` of `path` into the one static line buffer; null when absent.
char *get(const char *path, const char *key);
// Rewrites `key`'s line of `path` under the update lock (AtomicFile).
int set(const char *path, const char *key, int value);

// Records the state in /tmp/interfaces.txt, then hands it to the LED policy
// whatever became of the write.
int set_state(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record);
// Refuses states from DORN_IF_STATE_COUNT up, else set_state.
int set_known_state(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record);

}  // namespace dorn::registry
