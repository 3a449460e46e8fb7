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

#include "api.h"
#include "fileio.h"
#include "gateway_facts.h"
#include "log.h"

namespace {

constexpr const char *kPath = dorn::facts::kConfigFile;

// getline's starting capacity; the buffer is one byte larger.
constexpr size_t kLineCap = 80;

enum class Kind { kInt, kSwitch };

struct Key {
    std::string_view name;
    size_t offset;
    Kind kind;
};

// In the order the file is written and keys are matched.
namespace facts = dorn::facts;
constexpr Key kKeys[] = {
    {facts::kConfigKeys[0], offsetof(SysCfg_t, primarywan), Kind::kInt},
    {facts::kConfigKeys[1], offsetof(SysCfg_t, secondarywan), Kind::kInt},
    {facts::kConfigKeys[2], offsetof(SysCfg_t, secActivewan), Kind::kSwitch},
    {facts::kConfigKeys[3], offsetof(SysCfg_t, qosEnable), Kind::kSwitch},
    {facts::kConfigKeys[4], offsetof(SysCfg_t, ipv6Ena), Kind::kSwitch},
    {facts::kConfigKeys[5], offsetof(SysCfg_t, wanlteEna), Kind::kSwitch},
    {facts::kConfigKeys[6], offsetof(SysCfg_t, wanphy), Kind::kInt},
};
static_assert(facts::count(kKeys) == facts::count(facts::kConfigKeys), "a configuration key without its field");

int load(const SysCfg_t &cfg, const Key &key) {
    const unsigned char *field = reinterpret_cast<const unsigned char *>(&cfg) + key.offset;
    if (key.kind == Kind::kSwitch) return *field;
    int32_t wide;
    memcpy(&wide, field, sizeof wide);
    return wide;
}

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
    unsigned char *field = reinterpret_cast<unsigned char *>(&cfg) + key.offset;
    if (key.kind == Kind::kSwitch) {
        *field = v != 0 ? 1 : 0;
    } else {
        const int32_t wide = v;
        memcpy(field, &wide, sizeof wide);
    }
}

void parse_line(SysCfg_t &cfg, const char *line) {
    if (line[0] == '#' || strcmp(line, "\n") == 0) return;
    const char *p = line;
    const std::string_view name = next_token(p);
    if (name.empty()) return;
    while (*p == '=') ++p;
    for (const Key &key : kKeys) {
        if (key.name == name) {
            store(cfg, key, p);
            return;
        }
    }
}

// The file's content for `cfg`, exactly as SysSet writes it.
constexpr size_t kRecordMax = 256;
size_t render(const SysCfg_t &cfg, char (&buf)[kRecordMax]) {
    size_t len = 0;
    for (const Key &key : kKeys) {
        const int n = snprintf(buf + len, sizeof buf - len, "%.*s=%d\n", static_cast<int>(key.name.size()), key.name.data(),
                               load(cfg, key));
        if (n > 0) len += static_cast<size_t>(n);
    }
    return len;
}

// The current file read under the update lock: its bytes (as far as they fit
// `raw`, `rawLen` past that when they do not) and the record it holds, parsed
// as SysGet parses it. Lines longer than the line buffer are parsed from
// their beginning, where the key and value are. False on a read error.
bool read_current(int fd, SysCfg_t &cfg, char (&raw)[kRecordMax], size_t &rawLen) {
    dorn::FdReader in(fd);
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
int store_record(dorn::AtomicFile &file, const SysCfg_t &cfg, const char *raw, size_t rawLen) {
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
dorn::Opened open_for_update(dorn::AtomicFile &file, const char *op, bool need_old) {
    dorn::Opened how = file.open(op, kPath, O_RDONLY);
    if (how == dorn::Opened::kUnreadable && !need_old) how = file.open(op, kPath, -1);
    if (how != dorn::Opened::kOk) DORN_LOG_AS(op, dorn::kDebug, "dorn_sys_set open file %s failed!!\n", kPath);
    return how;
}

}  // namespace

int SysSet(SysCfg_t *cfg) {
    if (cfg == nullptr) return SYSCFG_ERR_OPEN;
    dorn::AtomicFile file;
    if (open_for_update(file, __func__, false) != dorn::Opened::kOk) return SYSCFG_ERR_OPEN;
    char raw[kRecordMax];
    size_t rawLen = 0;
    SysCfg_t current {};
    // An unreadable old file only means the comparison is off: it is replaced.
    if (file.source() >= 0 && !read_current(file.source(), current, raw, rawLen)) rawLen = SIZE_MAX;
    return store_record(file, *cfg, raw, rawLen);
}

int SysUpdate(const SysCfg_t *cfg, unsigned int fields) {
    if (cfg == nullptr) return -1;
    dorn::AtomicFile file;
    const dorn::Opened how = open_for_update(file, __func__, true);
    if (how == dorn::Opened::kUnreadable || how == dorn::Opened::kRefused) return -1;
    if (how != dorn::Opened::kOk) return SYSCFG_ERR_OPEN;
    // Keys the file does not hold read as 0, as in a record SysGet starts from zero.
    SysCfg_t merged {};
    char raw[kRecordMax];
    size_t rawLen = 0;
    if (file.source() >= 0 && !read_current(file.source(), merged, raw, rawLen)) {
        DORN_LOG(dorn::kErr, "%s cannot be read; nothing written\n", kPath);
        return -1;
    }
    for (size_t i = 0; i < facts::count(kKeys); ++i) {
        if ((fields & (1u << i)) == 0) continue;
        const size_t width = kKeys[i].kind == Kind::kSwitch ? 1 : sizeof(int32_t);
        memcpy(reinterpret_cast<unsigned char *>(&merged) + kKeys[i].offset,
               reinterpret_cast<const unsigned char *>(cfg) + kKeys[i].offset, width);
    }
    return store_record(file, merged, raw, rawLen);
}

int SysGet(SysCfg_t *cfg) {
    if (cfg == nullptr) return -1;
    struct stat st {};
    dorn::Opened how;
    const int fd = dorn::open_regular(__func__, kPath, O_RDONLY, st, how);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) (void)close(fd);
        if (how != dorn::Opened::kRefused) DORN_LOG(dorn::kCrit, "File open error for %s!!!\n", kPath);
        return -1;
    }
    // The file is small: a buffer on the stack spares stdio its heap buffer.
    char iobuf[512];
    (void)setvbuf(f, iobuf, _IOFBF, sizeof iobuf);
    size_t cap = kLineCap;
    char *line = static_cast<char *>(calloc(1, kLineCap + 1));
    if (line == nullptr) {
        DORN_LOG(dorn::kCrit, "Malloc failed for buffer to read the line\n");
        (void)fclose(f);
        return -1;
    }
    // Filled apart from the caller's record, so a failed read leaves it as it was.
    SysCfg_t found = *cfg;
    long total = 0;  // a file that grows while it is read stays bounded
    for (ssize_t n; total <= dorn::kMaxFileSize && (n = getline(&line, &cap, f)) >= 0; total += n) parse_line(found, line);
    const bool read_whole = ferror(f) == 0 && total <= dorn::kMaxFileSize;
    free(line);
    (void)fclose(f);
    if (!read_whole) return -1;
    *cfg = found;
    return 0;
}
