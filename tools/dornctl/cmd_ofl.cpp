// ofl ...: the offload engine, through the library's entry points.
#include <sysdorn.h>

#include <cstring>

#include "commands.h"

namespace dornctl {

namespace {

// Translates the two statuses that have a known cause. The rest give null, which the commands pass
// on to c.failed as it is. The texts are literals, so the pointer stays valid.
const char *ofl_hint(int status) {
    switch (status) {
    case OFL_ERR_OPEN: return "the offload device /dev/qel_ofl cannot be opened";
    case OFL_ERR_IOCTL: return "the offload driver refused the request";
    default: return nullptr;
    }
}

// Interface names go into 16-byte request fields.
bool copy_ifname(Call &c, const char *what, const char *name, char (&field)[16]) {
    // The field is taken as a reference to an array, so sizeof gives its 16 bytes and not the size
    // of a pointer. With the terminator that leaves 15 characters; a name of 16 is refused, not
    // shortened.
    const size_t n = std::strlen(name);
    if (n == 0 || n >= sizeof field) {
        c.usage("%s: an interface name of 1..%zu characters is needed, got '%s'", what, sizeof field - 1, name);
        return false;
    }
    // Copies the terminator along with the name; bytes behind it keep what the caller put there,
    // which is zero in all the callers here.
    std::memcpy(field, name, n + 1);
    return true;
}

// Reads eight numbers through one table of options, ranges and defaults, then spreads them over
// the start record. The library is called only if all eight are valid.
int ofl_init(Call &c) {
    // The platform bring-up's start record.
    struct Field {
        const char *option;
        int64_t lo, hi, fallback;
    };
    static constexpr Field kFields[] = {
        {"--min-hits", INT32_MIN, INT32_MAX, 10}, {"--lan", INT32_MIN, INT32_MAX, -1},
        {"--wan", INT32_MIN, INT32_MAX, -1},      {"--mcast", INT32_MIN, INT32_MAX, -1},
        {"--br", INT32_MIN, INT32_MAX, -1},       {"--mtu", INT32_MIN, INT32_MAX, -1},
        {"--mib", 0, 255, 0},                     {"--high-flags", 0, 255, 1},
    };
    // The position in kFields is the only link between an option and its value: v[5] is --mtu
    // because that is the sixth row. Moving or inserting a row means renumbering the assignments
    // below.
    int64_t v[8];
    for (size_t i = 0; i < 8; ++i) {
        // The ranges in the table match the width of the target fields, so the casts below lose
        // nothing: 32-bit numbers for the first six, 0..255 for the two bytes.
        const auto n = c.number_opt(kFields[i].option, kFields[i].lo, kFields[i].hi, kFields[i].fallback);
        if (!n) return kUsage;
        v[i] = *n;
    }
    OFLInit_cfg_t cfg;
    // Clears whatever the assignments below do not set, so that no stray stack bytes reach the
    // library.
    std::memset(&cfg, 0, sizeof cfg);
    cfg.Min_Hits = static_cast<int32_t>(v[0]);
    cfg.nMax_LANNumSessions = static_cast<int32_t>(v[1]);
    cfg.nMax_WANNumSessions = static_cast<int32_t>(v[2]);
    cfg.nMax_McastNumSessions = static_cast<int32_t>(v[3]);
    cfg.nMax_BrNumSessions = static_cast<int32_t>(v[4]);
    cfg.Def_MTUSize = static_cast<int32_t>(v[5]);
    cfg.bMibMode = static_cast<uint8_t>(v[6]);
    cfg.bHighFlags = static_cast<uint8_t>(v[7]);
    const int rc = dorn_sys_ofl_init(&cfg);
    return rc ? c.failed(rc, ofl_hint(rc)) : kOk;
}

int ofl_uninit(Call &c) {
    const int rc = dorn_sys_ofl_uninit();
    return rc ? c.failed(rc, ofl_hint(rc)) : kOk;
}

int ofl_enable(Call &c) {
    // Presence is asked separately because number_opt would quietly supply its fallback of 0 for a
    // missing option, and 0 is also a value that can be given on purpose.
    if (!c.has("--lan") || !c.has("--wan")) return c.usage("both --lan N and --wan N are needed");
    const auto lan = c.number_opt("--lan", INT32_MIN, INT32_MAX, 0);
    if (!lan) return kUsage;
    const auto wan = c.number_opt("--wan", INT32_MIN, INT32_MAX, 0);
    if (!wan) return kUsage;
    // Flags are a bit pattern: 0x80000000 is as welcome as -2147483648.
    const auto flags = c.number_opt("--flags", INT32_MIN, UINT32_MAX, 0);
    if (!flags) return kUsage;
    // The record is not zeroed first; the three assignments fill it, and a new field would need
    // one as well.
    OFLEnable_t rec;
    rec.nLanEnable = static_cast<int32_t>(*lan);
    rec.nWanEnable = static_cast<int32_t>(*wan);
    // Going through uint32_t folds both spellings into one pattern: 4294967295 and -1 each become
    // 0xFFFFFFFF and are stored as -1.
    rec.nFlags = static_cast<int32_t>(static_cast<uint32_t>(*flags));
    const int rc = dorn_sys_ofl_enable(&rec);
    return rc ? c.failed(rc, ofl_hint(rc)) : kOk;
}

int ofl_attach(Call &c) {
    OFLIntf_cfg_t rec;
    // With the record zeroed, caIntfName2 is an empty string when --second is not given.
    std::memset(&rec, 0, sizeof rec);
    if (!copy_ifname(c, "IFNAME", c.arg(0), rec.caIntfName)) return kUsage;
    if (const char *second = c.value("--second"))
        if (!copy_ifname(c, "--second", second, rec.caIntfName2)) return kUsage;
    // --wan is a plain switch: its presence gives 1, its absence 0 for a LAN interface.
    rec.bWan = c.has("--wan") ? 1 : 0;
    const int rc = dorn_sys_if_attach(&rec);
    return rc ? c.failed(rc, ofl_hint(rc)) : kOk;
}

// Fills the same record type as ofl_attach, but takes no second name, so caIntfName2 stays empty.
// Whether the interface is WAN is taken from --wan again, not remembered from the attach.
int ofl_detach(Call &c) {
    OFLIntf_cfg_t rec;
    std::memset(&rec, 0, sizeof rec);
    if (!copy_ifname(c, "IFNAME", c.arg(0), rec.caIntfName)) return kUsage;
    rec.bWan = c.has("--wan") ? 1 : 0;
    const int rc = dorn_sys_if_detach(&rec);
    return rc ? c.failed(rc, ofl_hint(rc)) : kOk;
}

int ofl_portid(Call &c) {
    char name[16] = {};
    if (!copy_ifname(c, "IFNAME", c.arg(0), name)) return kUsage;
    const int id = dorn_get_portid(name);
    // Only negative results are failures; 0 is printed as a port id like any other number.
    if (id < 0) return c.failed(id, ofl_hint(id));
    std::fprintf(c.out(), "%d\n", id);
    return kOk;
}

int ofl_bridge(Call &c) {
    const std::string_view word = c.arg(0);
    // Only the two exact lower-case words get through, and the argument itself is then passed on
    // as text, not as a flag.
    if (word != "enable" && word != "disable")
        return c.usage("'%s' is no bridge state; accepted: enable, disable", c.arg(0));
    const int rc = dorn_sys_setBridgeAccelState(c.arg(0));
    return rc ? c.failed(rc, ofl_hint(rc)) : kOk;
}

}  // namespace

void add_ofl_commands(CommandTable &t) {
    // The defaults in this text repeat the last column of kFields in ofl_init, so both have to be
    // changed together.
    t.push_back({"ofl init", "[options]", "start the offload engine (dorn_sys_ofl_init)",
                 "Asks the driver for its table maxima, initialises the engine, enables LAN and\n"
                 "WAN acceleration and registers the VLAN range 3..4095. Without options the\n"
                 "record is the platform bring-up's: 10 -1 -1 -1 -1 -1 0 1.",
                 {{"--min-hits", "N", "minimum hits (default 10)"},
                  {"--lan", "N", "LAN sessions; -1 (default) takes the driver's maximum"},
                  {"--wan", "N", "WAN sessions; -1 (default) takes the driver's maximum"},
                  {"--mcast", "N", "multicast sessions; -1 (default) takes the driver's maximum"},
                  {"--br", "N", "bridge sessions; -1 (default) takes the driver's maximum"},
                  {"--mtu", "N", "default MTU; -1 (default) means 1500"},
                  {"--mib", "N", "MIB mode 0..255 (default 0)"},
                  {"--high-flags", "N", "0..255; non-zero (default 1) sets the two high flag bits"}},
                 "dornctl ofl init --lan 2048 --mtu 1492", 0, 0, ofl_init});
    t.push_back({"ofl uninit", "", "stop the offload engine (dorn_sys_ofl_uninit)", "", {}, "dornctl ofl uninit", 0,
                 0, ofl_uninit});
    // The two zeros mean that no positional arguments are expected. --lan and --wan are options
    // all the same, which is why ofl_enable checks for their presence itself.
    t.push_back({"ofl enable", "--lan N --wan N [--flags N]", "send an enable record to the engine (dorn_sys_ofl_enable)",
                 "The three numbers are handed to the driver as they are.",
                 {{"--lan", "N", "LAN enable word (needed)"},
                  {"--wan", "N", "WAN enable word (needed)"},
                  {"--flags", "N", "flag word, decimal or 0x hex (default 0)"}},
                 "dornctl ofl enable --lan 1 --wan 0", 0, 0, ofl_enable});
    // The null in place of a value name marks --wan as a switch without a value, in line with
    // ofl_attach, which asks only whether it is there.
    t.push_back({"ofl attach", "IFNAME [--second NAME] [--wan]", "attach an interface to the engine (dorn_sys_if_attach)",
                 "  IFNAME  the interface, 1..15 characters\n"
                 "The interface is attached as a LAN interface unless --wan is given.",
                 {{"--second", "NAME", "second interface name handed to the driver (1..15 characters)"},
                  {"--wan", nullptr, "attach as a WAN interface"}},
                 "dornctl ofl attach eth0_1\n"
                 "dornctl ofl attach ptm0 --wan",
                 1, 1, ofl_attach});
    t.push_back({"ofl detach", "IFNAME [--wan]", "detach an interface from the engine (dorn_sys_if_detach)",
                 "  IFNAME  the interface, 1..15 characters",
                 {{"--wan", nullptr, "the interface is a WAN interface"}}, "dornctl ofl detach eth0_1", 1, 1,
                 ofl_detach});
    t.push_back({"ofl portid", "IFNAME", "print the engine's port id of an interface (dorn_get_portid)",
                 "  IFNAME  the interface, 1..15 characters", {}, "dornctl ofl portid eth0_2", 1, 1, ofl_portid});
    // ofl_bridge reads its argument without counting, so exactly one has to be required here.
    t.push_back({"ofl bridge", "enable|disable", "switch bridge acceleration (dorn_sys_setBridgeAccelState)", "", {},
                 "dornctl ofl bridge enable", 1, 1, ofl_bridge});
}

}  // namespace dornctl
