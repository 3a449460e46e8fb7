// The system configuration file: seven key=value lines, replaced whole by
// dorn::AtomicFile (one writer at a time, never through a link or a file left
// by someone else, permissions kept) and read only when it is a regular file.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "config_keys.h"
#include "fileio.h"
#include "gateway_facts.h"
#include "log.h"

namespace dorn::config {
namespace {

constexpr const char *kPath = facts::kConfigFile;

// The line buffer's capacity, as getline's would be; the buffer is one byte larger.
constexpr size_t kLineCap = 80;

// Written and matched in the order of facts::kConfigKeys (config_keys.h).
using Key = facts::ConfigKey;

// The next run of characters other than '=', skipping the '=' before it;
// empty at the end of the text. Advances `p` past the run.
std::string_view next_token(const char *&p) {
    while (*p == '=') ++p;
    const char *start = p;
    while (*p != '\0' && *p != '=') ++p;
    return {start, static_cast<size_t>(p - start)};
}

void store(SysCfg_t &cfg, const Key &key, const char *value) {
    // atoi stops at the '=' or line feed that ends the value.
    const int v = atoi(value);
    facts::set_field(cfg, key, key.kind == Key::kSwitch ? v != 0 : v);
}

void parse_line(SysCfg_t &cfg, const char *line) {
    if (line[0] == '#' || strcmp(line, "\n") == 0) return;
    const char *p = line;
    const std::string_view name = next_token(p);
    if (name.empty()) return;
    while (*p == '=') ++p;
    for (const Key &key : facts::kConfigKeys) {
        if (name == key.name) {
            store(cfg, key, p);
            return;
        }
    }
}

// The file's content for `cfg`, exactly as SysSet writes it.
constexpr size_t kRecordMax = 256;
size_t render(const SysCfg_t &cfg, char (&buf)[kRecordMax]) {
    size_t len = 0;
    for (const Key &key : facts::kConfigKeys) {
        const int n = snprintf(buf + len, sizeof buf - len, "%s=%d\n", key.name, facts::field_value(cfg, key));
        if (n > 0) len += static_cast<size_t>(n);
    }
    return len;
}

// A line buffer of `cap` bytes and its NUL: SysGet's grows on the heap as
// getline's would; the writer's, on the stack, keeps a long line's beginning,
// where the key and value are, and skips the rest.
struct LineBuf {
    char *text;
    size_t cap;
    bool grows;
};

// The one reader of the file, for SysGet and under the update lock: the
// record it holds, read line by line into `line`, and, with `raw`, its bytes
// (as far as they fit, `rawLen` past that when they do not). False with
// errno when a line cannot be had: a read error, or no memory to grow.
bool read_record(int fd, long size, SysCfg_t &cfg, LineBuf &line, char (*raw)[kRecordMax], size_t &rawLen) {
    FdReader in(fd, size);
    size_t n = 0;
    bool dropping = false;
    rawLen = 0;
    for (int c; (c = in.get()) >= 0;) {
        if (raw != nullptr && rawLen < sizeof *raw) (*raw)[rawLen] = static_cast<char>(c);
        ++rawLen;
        if (n == line.cap && line.grows && !dropping) {
            char *more = static_cast<char *>(realloc(line.text, 2 * line.cap + 1));
            if (more == nullptr) return false;
            line.text = more;
            line.cap *= 2;
        }
        if (!dropping) line.text[n++] = static_cast<char>(c);
        if (c == '\n' || n == line.cap) {
            if (!line.grows || c == '\n') {
                if (n > 0 && !dropping) {
                    line.text[n] = '\0';
                    parse_line(cfg, line.text);
                }
                dropping = c != '\n';
                n = 0;
            }
        }
    }
    if (n > 0 && !dropping) {
        line.text[n] = '\0';
        parse_line(cfg, line.text);
    }
    return !in.failed();
}

// Writes the `fields` of `cfg` over the file's record under its lock, and
// skips a write that changes nothing, sparing the flash. `whole` (SysSet)
// replaces a file it cannot read and fails with SYSCFG_ERR_OPEN; otherwise
// such a file is left alone and the answer is -1.
int write_record(const char *op, const SysCfg_t &cfg, unsigned int fields, bool whole) {
    AtomicFile file;
    const Opened how = file.open(op, kPath, O_RDONLY, whole);
    if (how != Opened::kOk) {
        DORN_LOG_AS(op, kDebug, "dorn_sys_set open file %s failed!!\n", kPath);  // errno kept
        return !whole && (how == Opened::kUnreadable || how == Opened::kRefused) ? -1 : SYSCFG_ERR_OPEN;
    }
    // Keys the file does not hold read as 0, as in a record SysGet starts from zero.
    SysCfg_t merged {};
    char raw[kRecordMax];
    size_t rawLen = 0;
    char text[kLineCap + 1];
    LineBuf line {text, kLineCap, false};
    if (file.source() >= 0 && !read_record(file.source(), file.source_size(), merged, line, &raw, rawLen)) {
        if (!whole) {
            DORN_LOG_AS(op, kErr, "%s cannot be read; nothing written\n", kPath);
            return -1;
        }
        rawLen = SIZE_MAX;  // the comparison is off: the file is replaced
    }
    for (const Key &key : facts::kConfigKeys) {
        if ((fields & key.bit) != 0) facts::set_field(merged, key, facts::field_value(cfg, key));
    }
    char content[kRecordMax];
    const size_t len = render(merged, content);
    if (file.source() >= 0 && rawLen == len && memcmp(raw, content, len) == 0) return 0;
    if (!file.begin()) return SYSCFG_ERR_OPEN;
    (void)file.out().put(content, len);
    // commit refuses a failed writer and leaves the old file in place.
    return file.commit() ? 0 : SYSCFG_ERR_OPEN;
}

}  // namespace

int set(const SysCfg_t *cfg) {
    if (cfg == nullptr) return SYSCFG_ERR_OPEN;
    return write_record("SysSet", *cfg, SYSCFG_FIELDS_ALL, true);
}

int update(const SysCfg_t *cfg, unsigned int fields) {
    if (cfg == nullptr) return -1;
    return write_record("SysUpdate", *cfg, fields, false);
}

int get(SysCfg_t *cfg) {
    constexpr const char *op = "SysGet";
    if (cfg == nullptr) return -1;
    struct stat st {};
    Opened how;
    const int fd = open_regular(op, kPath, O_RDONLY, st, how);
    if (fd < 0) {
        if (how != Opened::kRefused) DORN_LOG_AS(op, kCrit, "File open error for %s!!!\n", kPath);
        return -1;
    }
    // SysGet's line buffer of 81 bytes, on the heap as callers have always known it.
    LineBuf line {static_cast<char *>(calloc(1, kLineCap + 1)), kLineCap, true};
    if (line.text == nullptr) {
        DORN_LOG_AS(op, kCrit, "Malloc failed for buffer to read the line\n");
        (void)close(fd);
        return -1;
    }
    // Filled apart from the caller's record, so a failed read leaves it as it was.
    SysCfg_t found = *cfg;
    size_t len = 0;
    const bool whole = read_record(fd, static_cast<long>(st.st_size), found, line, nullptr, len);
    const int e = errno;
    free(line.text);
    (void)close(fd);
    // Only the end of the file ends the read: a line that could not be had
    // fails it, never a record short of the file's later lines.
    if (!whole) {
        DORN_LOG_AS(op, kErr, "%s cannot be read to its end: %s\n", kPath, strerror(e));
        errno = e;
        return -1;
    }
    *cfg = found;
    return 0;
}

}  // namespace dorn::config

int SysSet(SysCfg_t *cfg) { return dorn::config::set(cfg); }

int SysGet(SysCfg_t *cfg) { return dorn::config::get(cfg); }

int SysUpdate(const SysCfg_t *cfg, unsigned int fields) { return dorn::config::update(cfg, fields); }
