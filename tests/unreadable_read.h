// For a test binary whose tests need a file that cannot be read: every
// read(2) of the file with inode g_unreadable fails with EIO. Included by one
// source file of a binary, as it defines the process's read().
#pragma once

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

// Set by a test; 0 lets every read through.
inline ino_t g_unreadable = 0;

extern "C" ssize_t read(int fd, void *buf, size_t n) {
    using Fn = ssize_t (*)(int, void *, size_t);
    static const auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "read"));
    struct stat st {};
    if (g_unreadable != 0 && fstat(fd, &st) == 0 && st.st_ino == g_unreadable) {
        errno = EIO;
        return -1;
    }
    return next(fd, buf, n);
}
