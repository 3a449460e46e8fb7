// The interface state registry: one name=state line per interface, rewritten
// whole through dorn::AtomicFile for every change (it lives in /tmp, so the
// temporary name is one nobody can predict), then the change handed to the
// LED policy. Reads believe only a regular file the reader may trust.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../platform/backend.h"
#include "fileio.h"
#include "gateway_facts.h"
#include "log.h"
#include "registry.h"

namespace {

constexpr const char *kRegistry = dorn::facts::kRegistry;
constexpr size_t kLineSize = 256;

// dorn_getIfData's result points in here until the next read.
char g_line[kLineSize];

bool owns_line(const char *line, const char *key, size_t keyLen) {
    return strncmp(line, key, keyLen) == 0 && line[keyLen] == '=';
}

// Reads as fgets does (at most N-1 bytes, up to and including a newline) and
// tells how many bytes it stored: a foreign line may hold NUL bytes, which
// strlen would take for the end of the piece. 0 at the end of the file or on
// a read error.
template <size_t N>
size_t read_piece(char (&buf)[N], dorn::FdReader &in) {
    size_t n = 0;
    while (n + 1 < N) {
        const int c = in.get();
        if (c < 0) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return n;
}

// The key's own line, "key=value". A key names its line only when it is not
// empty and holds neither "=" nor a newline, and only a line that every
// reader takes in one piece can be found again. False for any other key.
bool make_entry(char (&entry)[kLineSize], const char *key, int value) {
    if (key[0] == '\0' || strpbrk(key, "=\n") != nullptr) return false;
    const int n = snprintf(entry, sizeof entry, "%s=%d", key, value);
    return n > 0 && static_cast<size_t>(n) <= kLineSize - 2;  // and the newline
}

void put_entry(dorn::FdWriter &out, const char *entry) {
    (void)out.puts(entry);
    (void)out.put("\n", 1);
}

// Copies the registry from `in`, replacing every line of `key` by `entry`.
// Reads 255-byte pieces and carries a long line over whole, so no line
// buffer grows; false on a read or write error.
bool copy_replacing(dorn::FdReader &in, dorn::FdWriter &out, const char *key, const char *entry, bool &found) {
    const size_t keyLen = strlen(key);
    char piece[kLineSize];
    bool lineStart = true;  // the next piece begins a line
    bool dropping = false;  // the rest of a replaced long line
    for (size_t n; out.ok() && (n = read_piece(piece, in)) > 0;) {
        if (lineStart) {
            dropping = owns_line(piece, key, keyLen);
            if (dropping) {
                found = true;
                put_entry(out, entry);
            }
        }
        if (!dropping) (void)out.put(piece, n);
        lineStart = piece[n - 1] == '\n';
    }
    if (!lineStart && !dropping) (void)out.put("\n", 1);
    return !in.failed() && out.ok();
}

}  // namespace

namespace dorn::registry {

int set(const char *path, const char *key, int value) {
    constexpr const char *op = "dorn_setIfData";
    if (path == nullptr || key == nullptr) return -1;
    char entry[kLineSize];
    if (!make_entry(entry, key, value)) return -1;

    // Opened for update, as the registry is: a directory, or a registry this
    // caller may not write, is refused here. A missing one reads as empty;
    // the rename at the commit creates it. Every failure past this point has
    // its ERROR line from `file`.
    AtomicFile file;
    const Opened how = file.open(op, path, O_RDWR);
    if (how == Opened::kFailed || how == Opened::kUnreadable || how == Opened::kRefused) {
        DORN_LOG_AS(op, kErr, "file open failed\n");  // errno kept for the caller
    }
    if (how != Opened::kOk || !file.begin()) return -1;
    bool found = false;
    if (file.source() >= 0) {
        FdReader in(file.source(), file.source_size());
        // A write failure is reported by the commit, which refuses a failed writer.
        if (!copy_replacing(in, file.out(), key, entry, found) && file.out().ok()) {
            DORN_LOG_AS(op, kErr, "%s not saved: reading it: %s\n", path, strerror(errno));
            return -1;  // the temporary file goes with `file`
        }
    }
    if (!found) put_entry(file.out(), entry);
    return file.commit() ? 0 : -1;
}

char *get(const char *path, const char *key) {
    constexpr const char *op = "dorn_getIfData";
    if (path == nullptr || key == nullptr) return nullptr;
    struct stat st {};
    Opened how;
    const int fd = open_regular(op, path, O_RDONLY, st, how);
    if (fd < 0) {
        if (how != Opened::kRefused) DORN_LOG_AS(op, kErr, "file : %s open failed\n", path);
        return nullptr;
    }
    if (foreign(op, path, st)) {
        (void)close(fd);
        return nullptr;
    }
    FdReader in(fd, static_cast<long>(st.st_size));
    const size_t keyLen = strlen(key);
    bool lineStart = true;
    bool hit = false;
    for (size_t n; !hit && (n = read_piece(g_line, in)) > 0;) {
        hit = lineStart && owns_line(g_line, key, keyLen);
        lineStart = g_line[n - 1] == '\n';
    }
    (void)close(fd);
    if (!hit) return nullptr;
    char *value = g_line + keyLen;
    while (*value == '=') ++value;
    if (*value == '\0') return nullptr;
    char *end = strchr(value, '=');
    if (end != nullptr) *end = '\0';
    return value;
}

int set_state(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record) {
    constexpr const char *op = "Interface_setState";
    // Exported, so a direct caller may pass any id; the name table has no more rows.
    if (ifId >= DORN_IF_COUNT) {
        DORN_LOG_AS(op, kInfo, "Invalid interface %d\n", static_cast<int>(ifId));
        return -1;
    }
    if (set(kRegistry, caIfName[ifId], static_cast<int>(state)) != 0) {
        DORN_LOG_AS(op, kInfo, "dorn_setIfData Returned error\n");
    }
    return backend::set_interface(ifId, state, record);
}

int set_known_state(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record) {
    constexpr const char *op = "DORN_InterfaceSetState";
    if (ifId >= DORN_IF_COUNT) {
        DORN_LOG_AS(op, kInfo, "Invalid interface %d\n", static_cast<int>(ifId));
        return -1;
    }
    if (state >= DORN_IF_STATE_COUNT) {
        DORN_LOG_AS(op, kInfo, "Invalid State %d\n", static_cast<int>(state));
        return -1;
    }
    return set_state(ifId, state, record);
}

}  // namespace dorn::registry

char *dorn_getIfData(const char *path, const char *key) { return dorn::registry::get(path, key); }

int dorn_setIfData(const char *path, const char *key, int value) { return dorn::registry::set(path, key, value); }

int Interface_setState(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record) {
    return dorn::registry::set_state(ifId, state, record);
}

int DORN_InterfaceSetState(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record) {
    return dorn::registry::set_known_state(ifId, state, record);
}
