#include "command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dorn {
namespace {

// Where busybox's shell looks when PATH is unset; the C library's own default
// (/bin:/usr/bin) would miss ip on a busybox layout, where it lives in /sbin.
constexpr const char *kNoPathDirs[] = {"/sbin", "/usr/sbin", "/bin", "/usr/bin"};

// Starts argv[0]: through PATH when it is set, else over kNoPathDirs as a
// shell would (a directory without it, or where it may not be run, is passed
// over). 0 or the error of the last attempt.
int start(pid_t *pid, const char *const argv[]) {
    // posix_spawn takes char *const[] for historical reasons; it does not write to it.
    char *const *args = const_cast<char *const *>(argv);
    if (strchr(argv[0], '/') != nullptr || getenv("PATH") != nullptr)
        return posix_spawnp(pid, argv[0], nullptr, nullptr, args, environ);
    int err = ENOENT;
    for (const char *dir : kNoPathDirs) {
        char path[64];
        if (snprintf(path, sizeof path, "%s/%s", dir, argv[0]) >= static_cast<int>(sizeof path)) return ENAMETOOLONG;
        const int rc = posix_spawn(pid, path, nullptr, nullptr, args, environ);
        if (rc == 0) return 0;
        if (rc == EACCES) err = rc;  // kept, as a shell does, unless another directory has it
        else if (rc != ENOENT && rc != ENOTDIR) return rc;
    }
    return err;
}

}  // namespace

int spawn_wait(const char *const argv[]) {
    if (argv == nullptr || argv[0] == nullptr) return -1;
    pid_t pid = -1;
    if (start(&pid, argv) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == ECHILD) return kStatusUnknown;
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace dorn
