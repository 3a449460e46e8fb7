// Descriptors and streams on gateway paths, and directory entries for
// 32-bit readers.
#include <pthread.h>
#include <sys/stat.h>

#include "drivers.h"
#include "../interpose/shim.h"

namespace shim {

namespace {

constexpr int kMaxFd = 4096;
FdInfo g_fds[kMaxFd];
pthread_mutex_t g_fd_lock = PTHREAD_MUTEX_INITIALIZER;

struct StreamInfo {
    FILE *fp;
    char gw[192];
};
constexpr int kMaxStreams = 64;
StreamInfo g_streams[kMaxStreams];
pthread_mutex_t g_stream_lock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

void fd_forget(int fd) {
    if (fd < 0 || fd >= kMaxFd) return;
    pthread_mutex_lock(&g_fd_lock);
    g_fds[fd].kind = kNone;
    pthread_mutex_unlock(&g_fd_lock);
}

void fd_remember(int fd, const char *gw) {
    if (fd < 0 || fd >= kMaxFd) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || strlen(gw) >= sizeof g_fds[0].gw) {
        fd_forget(fd);
        return;
    }
    FdKind kind = kFile;
    if (strcmp(gw, DORN_OFL_DEVICE) == 0) kind = kOfl;
    if (strcmp(gw, DORN_KVO_DEVICE) == 0) kind = kKvo;
    pthread_mutex_lock(&g_fd_lock);
    g_fds[fd].kind = kind;
    g_fds[fd].dev = st.st_dev;
    g_fds[fd].ino = st.st_ino;
    memcpy(g_fds[fd].gw, gw, strlen(gw) + 1);
    pthread_mutex_unlock(&g_fd_lock);
}

void fd_copy(int from, int to) {
    if (to < 0 || to >= kMaxFd) return;
    pthread_mutex_lock(&g_fd_lock);
    if (from >= 0 && from < kMaxFd)
        g_fds[to] = g_fds[from];
    else
        g_fds[to].kind = kNone;
    pthread_mutex_unlock(&g_fd_lock);
}

// A descriptor closed behind our back (e.g. by fclose) may have been reused.
bool fd_lookup(int fd, FdInfo *out) {
    if (fd < 0 || fd >= kMaxFd) return false;
    pthread_mutex_lock(&g_fd_lock);
    *out = g_fds[fd];
    pthread_mutex_unlock(&g_fd_lock);
    if (out->kind == kNone) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != out->dev || st.st_ino != out->ino) {
        fd_forget(fd);
        return false;
    }
    return true;
}

void stream_remember(FILE *fp, const char *gw) {
    if (strlen(gw) >= sizeof g_streams[0].gw) return;
    pthread_mutex_lock(&g_stream_lock);
    for (StreamInfo &s : g_streams) {
        if (s.fp == nullptr || s.fp == fp) {
            s.fp = fp;
            memcpy(s.gw, gw, strlen(gw) + 1);
            break;
        }
    }
    pthread_mutex_unlock(&g_stream_lock);
}

bool stream_lookup(FILE *fp, char *gw, bool forget) {
    bool found = false;
    if (fp == nullptr) return false;
    pthread_mutex_lock(&g_stream_lock);
    for (StreamInfo &s : g_streams) {
        if (s.fp == fp) {
            memcpy(gw, s.gw, strlen(s.gw) + 1);
            if (forget) s.fp = nullptr;
            found = true;
            break;
        }
    }
    pthread_mutex_unlock(&g_stream_lock);
    return found;
}

// A 32-bit readdir fails with EOVERFLOW when the host (a 64-bit kernel under
// qemu) hands out 64-bit directory offsets; a 32-bit kernel never does. So
// entries are read with readdir64 and narrowed, one buffer per stream.
namespace {
struct DirBuf {
    DIR *dir;
    struct dirent ent;
};
constexpr int kMaxDirs = 32;
DirBuf g_dirs[kMaxDirs];
pthread_mutex_t g_dir_lock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

struct dirent *dir_narrow(DIR *dir, const struct dirent64 *e) {
    struct dirent *out = nullptr;
    pthread_mutex_lock(&g_dir_lock);
    for (DirBuf &b : g_dirs)
        if (b.dir == dir) out = &b.ent;
    for (DirBuf &b : g_dirs) {
        if (out != nullptr) break;
        if (b.dir == nullptr) {
            b.dir = dir;
            out = &b.ent;
        }
    }
    pthread_mutex_unlock(&g_dir_lock);
    if (out == nullptr) out = thread_dirent();
    out->d_ino = static_cast<ino_t>(e->d_ino);
    out->d_off = static_cast<off_t>(e->d_off);
    out->d_reclen = e->d_reclen;
    out->d_type = e->d_type;
    copy_text(out->d_name, sizeof out->d_name, e->d_name);
    return out;
}

void dir_forget(DIR *dir) {
    pthread_mutex_lock(&g_dir_lock);
    for (DirBuf &b : g_dirs)
        if (b.dir == dir) b.dir = nullptr;
    pthread_mutex_unlock(&g_dir_lock);
}

}  // namespace shim
