#include "command.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dorn {

int spawn_wait(const char *const argv[]) {
    if (argv == nullptr || argv[0] == nullptr) return -1;
    pid_t pid = -1;
    // posix_spawn takes char *const[] for historical reasons; it does not write to it.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == ECHILD) return kStatusUnknown;
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace dorn
