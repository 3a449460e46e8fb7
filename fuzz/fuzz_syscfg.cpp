// The configuration reader SysGet on arbitrary file content, then the round
// trip of what it read through SysSet and SysGet.
//
// Input: the content of /opt/osmira/config/syscfg.cfg. Its first 16 bytes
// also fill the record SysGet starts from (a missing key leaves a field as
// the caller had it), so the round trip sees every byte value in every field.
//
// Properties:
// - SysGet returns 0 and the record a simple model of the reader's rules
//   gives: lines split after each line feed, a line read as C text, "#" lines
//   and a lone line feed skipped, leading "=" skipped, the key up to the next
//   "=", the value after the run of "=", atoi, byte fields as 0/1 switches.
// - SysSet of that record returns 0, writes exactly the seven lines and
//   leaves no temporary file; SysGet of the new file into a record of other
//   bytes gives back the record, byte fields as 0/1.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "config_keys.h"
#include "gateway_facts.h"

namespace {

namespace facts = dorn::facts;
constexpr const char *kPath = facts::kConfigFile;
constexpr const char *kTmp = "/opt/osmira/config/syscfg.cfg.tmp";

// The model's fields by index, in the file order of the keys.
static_assert(facts::count(facts::kConfigKeys) == 7);

// The record as seven plain numbers, in file order.
struct Values {
    long v[7];
};

Values values_of(const SysCfg_t &c) {
    return {{c.primarywan, c.secondarywan, c.secActivewan, c.qosEnable, c.ipv6Ena, c.wanlteEna, c.wanphy}};
}

std::string show(const SysCfg_t &c) {
    const Values v = values_of(c);
    std::string out = "{";
    for (size_t i = 0; i < 7; ++i) out += (i ? ", " : "") + std::to_string(v.v[i]);
    return out + "}";
}

bool same(const SysCfg_t &a, const SysCfg_t &b) {
    const Values x = values_of(a), y = values_of(b);
    return std::memcmp(x.v, y.v, sizeof x.v) == 0;
}

void set_field(SysCfg_t &c, size_t i, int v) {
    switch (i) {
    case 0: c.primarywan = v; break;
    case 1: c.secondarywan = v; break;
    case 2: c.secActivewan = v != 0; break;
    case 3: c.qosEnable = v != 0; break;
    case 4: c.ipv6Ena = v != 0; break;
    case 5: c.wanlteEna = v != 0; break;
    default: c.wanphy = v; break;
    }
}

SysCfg_t model_read(std::string_view text, SysCfg_t cfg) {
    for (std::string_view line : fuzz::lines(text)) {
        line = fuzz::c_text(line);
        if (!line.empty() && line[0] == '#') continue;
        if (line == "\n") continue;
        const size_t start = line.find_first_not_of('=');
        if (start == std::string_view::npos) continue;
        const size_t eq = line.find('=', start);
        const std::string_view key = line.substr(start, eq == std::string_view::npos ? eq : eq - start);
        std::string value;
        if (eq != std::string_view::npos) {
            const size_t v = line.find_first_not_of('=', eq);
            if (v != std::string_view::npos) value = std::string(line.substr(v, line.find('=', v) - v));
        }
        for (size_t i = 0; i < 7; ++i) {
            if (key == facts::kConfigKeys[i].name) {
                set_field(cfg, i, static_cast<int>(std::strtol(value.c_str(), nullptr, 10)));
                break;
            }
        }
    }
    return cfg;
}

SysCfg_t as_switches(SysCfg_t c) {
    c.secActivewan = c.secActivewan != 0;
    c.qosEnable = c.qosEnable != 0;
    c.ipv6Ena = c.ipv6Ena != 0;
    c.wanlteEna = c.wanlteEna != 0;
    return c;
}

std::string file_of(const SysCfg_t &c) {
    const Values v = values_of(c);
    std::string out;
    for (size_t i = 0; i < 7; ++i) out += std::string(facts::kConfigKeys[i].name) + "=" + std::to_string(v.v[i]) + "\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sim::Sandbox &sb = fuzz::next_input();
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    sb.write(kPath, text);

    SysCfg_t start;
    std::memset(&start, 0x5a, sizeof start);
    std::memcpy(&start, data, size < sizeof start ? size : sizeof start);

    SysCfg_t got = start;
    const int rc = SysGet(&got);
    const SysCfg_t want = model_read(text, start);
    FUZZ_CHECK(rc == 0, "SysGet returned " + std::to_string(rc) + " for " + fuzz::shown(text));
    FUZZ_CHECK(same(got, want), "read " + show(got) + ", the rules give " + show(want) + " for " + fuzz::shown(text));

    FUZZ_CHECK(SysSet(&got) == 0, "SysSet failed for " + show(got));
    const std::string written = sb.read(kPath);
    FUZZ_CHECK(written == file_of(got), "SysSet of " + show(got) + " wrote " + fuzz::shown(written));
    FUZZ_CHECK(!sb.exists(kTmp), "SysSet left " + std::string(kTmp));

    SysCfg_t back;
    std::memset(&back, 0xa5, sizeof back);
    FUZZ_CHECK(SysGet(&back) == 0, "SysGet of the written file failed");
    FUZZ_CHECK(same(back, as_switches(got)), "wrote " + show(got) + ", read back " + show(back));
    return 0;
}
