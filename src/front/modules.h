// Kernel modules for the whole library: look-ups, the one road to libvekt's
// loader, lists in order, device nodes. check_loaded_modules,
// is_module_exists, dorn_sys_generic_load, dorn_sys_generic_unload and
// dorn_sys_mknod wrap these; each logs under that exported name.
#pragma once

#include <cstdint>

#include "api.h"

namespace dorn::modules {

// Looks `name` (its ".ko" dropped) up in /proc/modules, as a whole token.
bool loaded(const char *name);
// Looks for /lib/modules/<any directory>/<name>.ko; logs either answer.
bool file_exists(const char *name);

// Inserts and removes one module through libvekt, logging nothing: each
// caller words its own lines. insmod passes `options` (or none).
int insmod(const char *name, const char *options);
int rmmod(const char *name);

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
