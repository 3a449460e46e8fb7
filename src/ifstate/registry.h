// The interface state registry as the rest of the library uses it: a key's
// value read, a key's line rewritten, an interface's state recorded and
// shown on the LEDs. The exported dorn_getIfData, dorn_setIfData,
// Interface_setState and DORN_InterfaceSetState are these; each operation
// logs under that exported name, whoever calls it.
#pragma once

#include "api.h"

namespace dorn::registry {

// The value of `key` in `path`, in the one static line buffer; null when absent.
char *get(const char *path, const char *key);
// `key`'s line of `path` rewritten under the update lock (fileio.h: AtomicFile).
int set(const char *path, const char *key, int value);

// The interface's state written to /tmp/interfaces.txt, then handed to the
// platform's LED policy whatever became of the write.
int set_state(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record);
// As set_state, for states below DORN_IF_STATE_COUNT only.
int set_known_state(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record);

}  // namespace dorn::registry
