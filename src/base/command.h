// Runs a program with an argument vector and waits for it; no shell is
// involved, so no argument can ever be read as shell syntax.
#pragma once

namespace dorn {

// argv[0] is looked up on PATH; argv ends with a null pointer. Returns the
// program's exit status (0..255), or -1 when it could not be started, was
// killed by a signal, or could not be waited for.
int spawn_wait(const char *const argv[]);

}  // namespace dorn
