// Runs a program with an argument vector and waits for it; no shell is
// involved, so no argument can ever be read as shell syntax.
#pragma once

namespace dorn {

// What spawn_wait answers when the program ran but its status is gone: a
// process that ignores SIGCHLD has its children reaped by the kernel.
constexpr int kStatusUnknown = -2;

// argv[0] is looked up on PATH, or, with PATH unset, in /sbin, /usr/sbin,
// /bin and /usr/bin as busybox's shell does; argv ends with a null pointer. Returns the
// program's exit status (0..255), kStatusUnknown, or -1 when it could not be
// started, was killed by a signal, or could not be waited for.
int spawn_wait(const char *const argv[]);

}  // namespace dorn
