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

// getline's starting capacity; the buffer is one byte larger.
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

// The current file read under the update lock: its bytes (as far as they fit
// `raw`, `rawLen` past that when they do not) and the record it holds, parsed
// as SysGet parses it. Lines longer than the line buffer are parsed from
// their beginning, where the key and value are. False on a read error.
bool read_current(int fd, SysCfg_t &cfg, char (&raw)[kRecordMax], size_t &rawLen) {
    FdReader in(fd);
    char line[kLineCap + 1];
    size_t n = 0;
    bool dropping = false;
    rawLen = 0;
    for (int c; (c = in.get()) >= 0;) {
        if (rawLen < sizeof raw) raw[rawLen] = static_cast<char>(c);
        ++rawLen;
        if (!dropping) line[n++] = static_cast<char>(c);
        if (c == '\n' || n == sizeof line - 1) {
            if (n > 0 && !dropping) {
                line[n] = '\0';
                parse_line(cfg, line);
            }
            dropping = c != '\n';
            n = 0;
        }
    }
    if (n > 0 && !dropping) {
        line[n] = '\0';
        parse_line(cfg, line);
    }
    return !in.failed();
}

// Writes `cfg` unless the file already holds exactly that: flash is not
// worn by a write that changes nothing. `file` is open and locked.
int store_record(AtomicFile &file, const SysCfg_t &cfg, const char *raw, size_t rawLen) {
    char content[kRecordMax];
    const size_t len = render(cfg, content);
    if (file.source() >= 0 && rawLen == len && memcmp(raw, content, len) == 0) return 0;
    if (!file.begin()) return SYSCFG_ERR_OPEN;
    (void)file.out().put(content, len);
    // commit refuses a failed writer, logs the failure and leaves the old file in place.
    return file.commit() ? 0 : SYSCFG_ERR_OPEN;
}

// Opens and locks the file for an update; a refusal and every other failure
// have their ERROR line. `need_old`: the current content must be read; else
// a file that cannot be read is simply replaced.
Opened open_for_update(AtomicFile &file, const char *op, bool need_old) {
    Opened how = file.open(op, kPath, O_RDONLY);
    if (how == Opened::kUnreadable && !need_old) how = file.open(op, kPath, -1);
    if (how != Opened::kOk) DORN_LOG_AS(op, kDebug, "dorn_sys_set open file %s failed!!\n", kPath);
    return how;
}

}  // namespace

int set(const SysCfg_t *cfg) {
    if (cfg == nullptr) return SYSCFG_ERR_OPEN;
    AtomicFile file;
    if (open_for_update(file, "SysSet", false) != Opened::kOk) return SYSCFG_ERR_OPEN;
    char raw[kRecordMax];
    size_t rawLen = 0;
    SysCfg_t current {};
    // An unreadable old file only means the comparison is off: it is replaced.
    if (file.source() >= 0 && !read_current(file.source(), current, raw, rawLen)) rawLen = SIZE_MAX;
    return store_record(file, *cfg, raw, rawLen);
}

int update(const SysCfg_t *cfg, unsigned int fields) {
    constexpr const char *op = "SysUpdate";
    if (cfg == nullptr) return -1;
    AtomicFile file;
    const Opened how = open_for_update(file, op, true);
    if (how == Opened::kUnreadable || how == Opened::kRefused) return -1;
    if (how != Opened::kOk) return SYSCFG_ERR_OPEN;
    // Keys the file does not hold read as 0, as in a record SysGet starts from zero.
    SysCfg_t merged {};
    char raw[kRecordMax];
    size_t rawLen = 0;
    if (file.source() >= 0 && !read_current(file.source(), merged, raw, rawLen)) {
        DORN_LOG_AS(op, kErr, "%s cannot be read; nothing written\n", kPath);
        return -1;
    }
    for (const Key &key : facts::kConfigKeys) {
        if ((fields & key.bit) != 0) facts::set_field(merged, key, facts::field_value(*cfg, key));
    }
    return store_record(file, merged, raw, rawLen);
}

int get(SysCfg_t *cfg) {
    constexpr const char *op = "SysGet";
    if (cfg == nullptr) return -1;
    struct stat st {};
    Opened how;
    const int fd = open_regular(op, kPath, O_RDONLY, st, how);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) (void)close(fd);
        if (how != Opened::kRefused) DORN_LOG_AS(op, kCrit, "File open error for %s!!!\n", kPath);
        return -1;
    }
    // The file is small: a buffer on the stack spares stdio its heap buffer.
    char iobuf[512];
    (void)setvbuf(f, iobuf, _IOFBF, sizeof iobuf);
    size_t cap = kLineCap;
    char *line = static_cast<char *>(calloc(1, kLineCap + 1));
    if (line == nullptr) {
        DORN_LOG_AS(op, kCrit, "Malloc failed for buffer to read the line\n");
        (void)fclose(f);
        return -1;
    }
    // Filled apart from the caller's record, so a failed read leaves it as it was.
    SysCfg_t found = *cfg;
    long total = 0;  // a file that grows while it is read stays bounded
    for (ssize_t n; total <= kMaxFileSize && (n = getline(&line, &cap, f)) >= 0; total += n) parse_line(found, line);
    const bool read_whole = ferror(f) == 0 && total <= kMaxFileSize;
    free(line);
    (void)fclose(f);
    if (!read_whole) return -1;
    *cfg = found;
    return 0;
}

}  // namespace dorn::config

int SysSet(SysCfg_t *cfg) { return dorn::config::set(cfg); }

int SysGet(SysCfg_t *cfg) { return dorn::config::get(cfg); }

int SysUpdate(const SysCfg_t *cfg, unsigned int fields) { return dorn::config::update(cfg, fields); }
