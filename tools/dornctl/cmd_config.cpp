// config get/set: the system configuration file, through the library.
#include <sysdorn.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands.h"
#include "config_keys.h"
#include "gateway_facts.h"

namespace dornctl {

namespace {

namespace facts = dorn::facts;
// Implements the two commands on the system configuration file, one printing its values and one
// changing them. Both work from the shared key table: an argument is resolved to a pointer into
// it, and that pointer is the key's identity from then on. Reading fetches a whole record and
// prints the chosen keys. Changing first checks every KEY=VALUE argument, then hands one record
// and a mask of its fields to the library in a single call, so a bad argument ends the command
// before anything is written.
constexpr const char *kConfigFile = facts::kConfigFile;

// The seven keys, in file order; a key is either a 32-bit number or a switch byte.
using Key = facts::ConfigKey;
constexpr const auto &kKeys = facts::kConfigKeys;

// "primarywan, secondarywan, ...": the keys a usage error offers.
Text key_list() {
    Text t;
    // The first entry is told by its address, so the separator goes before every name but that
    // one.
    for (const Key &k : kKeys) t << (&k == kKeys ? "" : ", ") << k.name;
    return t;
}

// The match is exact, case included. The result points into kKeys, which lets callers compare keys
// by address; null means no such key.
const Key *find_key(std::string_view name) {
    for (const auto &k : kKeys)
        if (name == k.name) return &k;
    return nullptr;
}

int config_get(Call &c) {
    const Key *only = nullptr;
    if (!c.args().empty()) {
        only = find_key(c.arg(0));
        // The Text from key_list() is a temporary that lives to the end of this statement, long
        // enough for usage() to print it.
        if (!only) return c.usage("unknown key '%s'; accepted: %s", c.arg(0), key_list().c_str());
    }
    SysCfg_t cfg;
    std::memset(&cfg, 0, sizeof cfg);
    const int rc = dorn_sys_get(&cfg);
    if (rc != 0) return c.failed_errno(rc, errno, (Text() << kConfigFile << " cannot be read").c_str());
    const bool json = c.has("--json");
    bool first = true;
    for (const Key &k : kKeys) {
        // `only` points into the same table, so comparing addresses selects the one key; null lets
        // all of them through.
        if (only && only != &k) continue;
        char v[16];
        (void)std::snprintf(v, sizeof v, "%d", facts::field_value(cfg, k));
        // A single key alone prints its value, as `state get` does.
        if (only && !json)
            std::fprintf(c.out(), "%s\n", v);
        else
            print_pair(c.out(), json, first, k.name, v);
        // Reached only for a printed key, so with KEY and --json the single member still counts as
        // the first.
        first = false;
    }
    end_pairs(c.out(), json, true);
    return kOk;
}

int config_set(Call &c) {
    struct Change {
        const Key *key;
        int64_t value;
    };
    FixedList<Change, kMaxArgs> changes;
    for (const char *arg : c.args()) {
        const std::string_view pair = arg;
        // The split is at the first '=': in "qosEnable=1" eq is 9, the name is the 9 characters
        // before it and the value starts at 10. Any later '=' stays in the value, where the strict
        // number parser refuses it.
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos) return c.usage("expected key=value, got '%s'", arg);
        const std::string_view name = slice(pair, 0, eq);
        const Key *key = find_key(name);
        if (!key)
            return c.usage("unknown key '%.*s'; accepted: %s", static_cast<int>(name.size()), name.data(), key_list().c_str());
        // Two values for one key would make the result depend on argument order, so the second is
        // refused even when both are equal.
        for (const auto &ch : changes)
            if (ch.key == key) return c.usage("%s given twice; name each key once", key->name);
        const auto v = key->kind == Key::kInt ? c.number(key->name, slice(pair, eq + 1), INT32_MIN, INT32_MAX)
                                              : c.number(key->name, slice(pair, eq + 1), 0, 255);
        // c.number() has already reported the error, so only the exit status is left to return.
        if (!v) return kUsage;
        changes.push_back({key, *v});
    }

    // Read, changed and written under the library's lock: a concurrent change
    // of another key is never lost.
    SysCfg_t cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // The mask says which members of cfg carry a request. The others are just the zeros from
    // memset, so a key set without its bit would not be asked for.
    unsigned fields = 0;
    for (const auto &ch : changes) {
        facts::set_field(cfg, *ch.key, static_cast<int>(ch.value));
        fields |= ch.key->bit;
    }
    const int rc = SysUpdate(&cfg, fields);
    // Saved at once, because building the message below may change errno.
    const int err = errno;
    if (rc == -1) return c.failed_errno(rc, err, (Text() << kConfigFile << " exists but cannot be read; nothing written").c_str());
    if (rc != 0) return c.failed_errno(rc, err, (Text() << kConfigFile << " not saved").c_str());
    return kOk;
}

}  // namespace

void add_config_commands(CommandTable &t) {
    t.push_back({"config get", "[KEY] [--json]", "print the system configuration, or one key (dorn_sys_get)",
                 "  KEY  primarywan, secondarywan, secActivewan, qosEnable, ipv6Ena, wanlteEna\n"
                 "       or wanphy: print its value alone\n"
                 "\n"
                 "Reads /opt/osmira/config/syscfg.cfg and prints primarywan, secondarywan,\n"
                 "secActivewan, qosEnable, ipv6Ena, wanlteEna and wanphy, one key=value a line,\n"
                 "in that order. A key missing from the file prints 0. Exits 1 when the file\n"
                 "cannot be read, with the cause.",
                 {{"--json", nullptr, "one JSON object instead: {\"primarywan\":1,...}"}},
                 "dornctl config get\n"
                 "dornctl config get wanphy\n"
                 "dornctl config get --json",
                 0, 1, config_get});
    // The ranges in this text are literals that repeat the limits config_set passes to c.number();
    // change both together.
    t.push_back({"config set", "KEY=VALUE...", "change configuration keys, keeping the others (SysUpdate)",
                 "  KEY    primarywan, secondarywan, wanphy: a number -2147483648..2147483647\n"
                 "         secActivewan, qosEnable, ipv6Ena, wanlteEna: 0..255 (read back as 0 or 1)\n"
                 "\n"
                 "Reads the current file and writes it whole under the library's lock, so a key\n"
                 "not named keeps its value, even when another writer changes it at the same\n"
                 "time. Without a file the keys not named are written as 0. A file that exists\n"
                 "but cannot be read is left alone (exit 1). Nothing is written when nothing\n"
                 "changes. A key named twice is a usage error (exit 2).",
                 {}, "dornctl config set primarywan=1 qosEnable=1", 1, -1, config_set});
}

}  // namespace dornctl
