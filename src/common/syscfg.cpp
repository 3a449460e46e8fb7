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

}  // namespace

int SysSet(SysCfg_t *cfg) {
    if (cfg == nullptr) return SYSCFG_ERR_OPEN;
    dorn::AtomicFile file;
    const dorn::Opened how = file.open(__func__, kPath, -1);
    if (how != dorn::Opened::kOk) {
        // A refusal has its own ERROR line.
        if (how != dorn::Opened::kRefused) DORN_LOG(dorn::kDebug, "dorn_sys_set open file %s failed!!\n", kPath);
        return SYSCFG_ERR_OPEN;
    }
    dorn::FdWriter &out = file.out();
    for (const Key &key : kKeys)
        out.printf("%.*s=%d\n", static_cast<int>(key.name.size()), key.name.data(), load(*cfg, key));
    // The writer keeps its first failure; commit refuses a failed writer and
    // leaves the old file in place.
    if (!out.ok() || !file.commit()) return SYSCFG_ERR_OPEN;
    return 0;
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
