// Kernel modules as the rest of the library uses them: the look-ups, lists
// loaded and removed in order, device nodes. The exported
// check_loaded_modules, is_module_exists, dorn_sys_generic_load,
// dorn_sys_generic_unload and dorn_sys_mknod are these; each operation logs
// under that exported name, whoever calls it.
#pragma once

#include <cstdint>

#include "api.h"

namespace dorn::modules {

// Whether /proc/modules lists `name` (without its ".ko"), exactly.
bool loaded(const char *name);
// Whether /lib/modules/<any directory>/<name>.ko exists (logged either way).
bool file_exists(const char *name);

// Loads the `count` modules of `names` in order, with `options` (or none),
// each one not loaded yet; the first failure ends the walk with libvekt's
// result, a null name with -1.
int load(const char *const *names, uint32_t count, const char *options);
// Removes the loaded ones from the last to the first: the last result, -1
// when none was loaded.
int unload(const char *const *names, uint32_t count);

// A character node at cfg->caNodePath; cfg->unDevNum is written back.
int make_node(Mknod_cfg_t *cfg);

}  // namespace dorn::modules
