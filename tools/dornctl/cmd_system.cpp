// Bring-up, platform, kernel modules, line mode and WAN, statistics, logging.
#include <sysdorn.h>

#include <cinttypes>
#include <cstring>

#include "commands.h"

namespace dornctl {

namespace {

int sys_init(Call &c) {
    const int rc = dorn_sys_init();
    return rc ? c.failed(rc) : kOk;
}

int sys_uninit(Call &c) {
    const int rc = dorn_sys_uninit();
    return rc ? c.failed(rc) : kOk;
}

int platform(Call &c) {
    // Indexed by platform code, so the order must follow the PLATFORM_ values, with unknown at 0.
    static constexpr const char *kNames[] = {"unknown", "VARNOK", "MORVIK", "PELKO", "TANSEK", "RUNDAL", "FESKOR"};
    const int code = get_hw_platform();
    // Both bounds are checked before the code is used as an index. Only the missing /proc/cpuinfo
    // has its own text; other codes outside the table are reported by number.
    if (code < 0 || code > PLATFORM_FESKOR) return c.failed(code, code == PLATFORM_NO_CPUINFO ? "/proc/cpuinfo cannot be opened" : nullptr);
    std::fprintf(c.out(), "%d %s\n", code, kNames[code]);
    return kOk;
}

// Module names reach a glob pattern and /proc/modules look-ups: plain names only.
bool module_name(Call &c, const char *name) {
    // Checks the name without its suffix but reports the argument as typed. The caller's string is
    // not changed, so a name that ends in .ko still does so afterwards.
    std::string_view base = name;
    // The length must exceed 3, so a bare ".ko" keeps its suffix and then fails on the dot. For
    // "l2nat.ko" the part that is checked is "l2nat".
    if (base.size() > 3 && ends_with(base, ".ko")) base.remove_suffix(3);
    // The limit of 63 counts without the suffix, so an accepted argument can be 66 characters
    // long. module_exists sizes its buffer by this.
    bool ok = !base.empty() && base.size() <= 63;
    // One bad character is enough, since ok cannot become true again. Slashes, dots and wildcard
    // characters such as '*' all fail, which keeps a name from reaching another directory or
    // matching several files.
    for (const char ch : base)
        ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                    ch == '-');
    if (!ok)
        c.usage("'%s' is no module name; accepted: 1..63 letters, digits, '_' or '-', optionally ending in .ko",
                name);
    return ok;
}

// All the positional arguments, checked; false after a usage error.
bool module_names(Call &c, FixedList<const char *, kMaxArgs> &names) {
    // The list holds pointers to the arguments, not copies, in the order given. A bad name ends
    // the check at once, so the callers touch no module unless all names are good.
    for (const char *n : c.args()) {
        if (!module_name(c, n)) return false;
        names.push_back(n);  // no more than the arguments
    }
    return true;
}

// A negative errno from the module loader, in words.
const char *errno_hint(int rc) { return rc < 0 && rc > -4096 ? std::strerror(-rc) : nullptr; }

// The answer is given twice, as a word on the output and as the exit status, so a script can test
// it without reading the text.
int module_check(Call &c) {
    if (!module_name(c, c.arg(0))) return kUsage;
    // The library answers 0 for a loaded module, so the comparison turns its status into a yes or
    // no. Any other status counts as not loaded.
    const bool loaded = check_loaded_modules(c.arg(0)) == 0;
    std::fprintf(c.out(), "%s\n", loaded ? "loaded" : "not loaded");
    return loaded ? kOk : kFailed;
}

int module_exists(Call &c) {
    if (!module_name(c, c.arg(0))) return kUsage;
    // A checked name: at most 63 characters and ".ko".
    char base[72];
    // The look-up is given the bare name, so "xdsl_tc.ko" and "xdsl_tc" ask the same question. The
    // copy is needed because a view without its suffix has no terminator of its own.
    std::string_view name = c.arg(0);
    if (name.size() > 3 && ends_with(name, ".ko")) name.remove_suffix(3);
    (void)std::snprintf(base, sizeof base, "%.*s", static_cast<int>(name.size()), name.data());
    // As with module_check, 0 means yes and every other status is shown as not present.
    const bool present = is_module_exists(base) == 0;
    std::fprintf(c.out(), "%s\n", present ? "present" : "not present");
    return present ? kOk : kFailed;
}

int module_load(Call &c) {
    FixedList<const char *, kMaxArgs> names;
    if (!module_names(c, names)) return kUsage;
    ModuleList_cfg_t list;
    // The library gets a pointer into names, which therefore has to live until the call below has
    // returned.
    list.ppcModules = names.data();
    list.unCount = static_cast<uint32_t>(names.size());
    // Without --options this is null, not an empty text.
    list.pcOptions = c.value("--options");
    const int rc = dorn_sys_generic_load(&list);
    // A negative status above -4096 is read as an errno: -2 becomes the system's text for ENOENT.
    // Other statuses are reported without words.
    return rc ? c.failed(rc, errno_hint(rc)) : kOk;
}

// Builds the same list as module_load, in the order given, but without options; the order of
// removal is left to the library.
int module_unload(Call &c) {
    FixedList<const char *, kMaxArgs> names;
    if (!module_names(c, names)) return kUsage;
    ModuleList_cfg_t list;
    list.ppcModules = names.data();
    list.unCount = static_cast<uint32_t>(names.size());
    list.pcOptions = nullptr;
    const int rc = dorn_sys_generic_unload(&list);
    // This has to come before errno_hint: -1 would be taken for EPERM there and reported as a
    // missing permission.
    if (rc == -1) return c.failed(rc, "none of the listed modules is loaded");
    return rc ? c.failed(rc, errno_hint(rc)) : kOk;
}

// Maps the line mode to its number for both line commands, so they accept the same words. An
// unknown word is reported here and the callers only return kUsage.
std::optional<uint32_t> tc_mode(Call &c, const char *arg) {
    const std::string_view word = arg;
    if (word == "ptm") return 3;
    if (word == "atm") return 4;
    // Whole words are compared, so "02" or "3x" is refused; the single digit is then turned into
    // its number, '3' - '0' being 3.
    if (word == "2" || word == "3" || word == "4") return static_cast<uint32_t>(word[0] - '0');
    c.usage("'%s' is no line mode; accepted: 2, 3 or ptm, 4 or atm", arg);
    return std::nullopt;
}

int line_load(Call &c) {
    const auto mode = tc_mode(c, c.arg(0));
    if (!mode) return kUsage;
    const int rc = dorn_sys_load(*mode);
    return rc ? c.failed(rc) : kOk;
}

int line_unload(Call &c) {
    const auto mode = tc_mode(c, c.arg(0));
    if (!mode) return kUsage;
    const int rc = dorn_sys_unload(*mode);
    return rc ? c.failed(rc) : kOk;
}

int wan_switch(Call &c) {
    const auto mode = c.number("MODE", c.arg(0), INT32_MIN, INT32_MAX);
    if (!mode) return kUsage;
    // The library takes the mode by address, so it needs an int variable of its own; the range
    // above makes the cast lossless.
    int m = static_cast<int>(*mode);
    const int rc = dorn_sys_SWO(&m);
    return rc ? c.failed(rc) : kOk;
}

int stats_init(Call &c) {
    const int rc = dorn_processorstat_init();
    return rc ? c.failed(rc) : kOk;
}

int stats_uninit(Call &c) {
    const int rc = dorn_processorstat_uninit();
    return rc ? c.failed(rc) : kOk;
}

int stats_get(Call &c) {
    const auto set = c.number("SET", c.arg(0), 1, 3);
    if (!set) return kUsage;
    const auto param = c.number_opt("--param", 0, UINT32_MAX, 0);
    if (!param) return kUsage;
    ProcessorStats_t stats;
    std::memset(&stats, 0, sizeof stats);
    stats.nSelect = static_cast<uint32_t>(*set);
    stats.nParam = static_cast<uint32_t>(*param);
    const int rc = dorn_processorstat_get(&stats);
    if (rc == 2) return c.failed(rc, "/dev/kvoevent cannot be opened; 'dornctl stats init' loads the counter modules");
    if (rc == 12) return c.failed(rc, "out of memory");
    if (rc) return c.failed(rc, "the counter driver refused the request");
    const bool json = c.has("--json");
    for (int i = 0; i < 6; ++i)
        std::fprintf(c.out(), "%s%" PRIu64, i ? (json ? "," : " ") : (json ? "[" : ""),
                     static_cast<uint64_t>(stats.ullCounters[i]));
    std::fprintf(c.out(), json ? "]\n" : "\n");
    return kOk;
}

int log_set(Call &c) {
    // Both bounds are those of an unsigned 16-bit number, so the casts below cannot wrap: 65536 is
    // refused instead of becoming 0.
    const auto level = c.number("LEVEL", c.arg(0), 0, 65535);
    if (!level) return kUsage;
    const auto type = c.number("TYPE", c.arg(1), 0, 65535);
    if (!type) return kUsage;
    const int rc = dorn_syslogset(static_cast<uint16_t>(*level), static_cast<uint16_t>(*type));
    return rc ? c.failed(rc) : kOk;
}

}  // namespace

void add_bringup_commands(CommandTable &t) {
    // The example uses -v because sys_init itself prints nothing when it succeeds.
    t.push_back({"init", "", "bring the platform up (dorn_sys_init)",
                 "Loads the WAN and the common module sets (half a second after each module\n"
                 "loaded), starts the offload engine (falling back to 'oflcmd init') and renames\n"
                 "the Ethernet ports after the names the system lists. Takes several seconds\n"
                 "when no module is loaded yet.",
                 {}, "dornctl -v init", 0, 0, sys_init});
    t.push_back({"uninit", "", "take the platform down (dorn_sys_uninit)",
                 "Removes the common module set, then the WAN set. The offload engine keeps\n"
                 "running ('dornctl ofl uninit' stops it) and the ports keep their names.",
                 {}, "dornctl uninit", 0, 0, sys_uninit});
    // The codes and names in this text are a second copy of kNames in platform and have to be kept
    // equal to it.
    t.push_back({"platform", "", "print the hardware platform: code and name (get_hw_platform)",
                 "Prints the code and the name on one line: 1 VARNOK, 2 MORVIK, 3 PELKO,\n"
                 "4 TANSEK, 5 RUNDAL, 6 FESKOR, or 0 unknown. Exits 1 when /proc/cpuinfo\n"
                 "cannot be read.",
                 {}, "dornctl platform", 0, 0, platform});
}

void add_module_commands(CommandTable &t) {
    t.push_back({"module check", "NAME", "is a kernel module loaded? (check_loaded_modules)",
                 "  NAME  module name, bare or ending in .ko\n"
                 "Prints 'loaded' and exits 0, or prints 'not loaded' and exits 1.",
                 {}, "dornctl module check l2nat", 1, 1, module_check});
    t.push_back({"module exists", "NAME", "is a module file under /lib/modules/*/? (is_module_exists)",
                 "  NAME  module name, bare or ending in .ko\n"
                 "Prints 'present' and exits 0, or prints 'not present' and exits 1.",
                 {}, "dornctl module exists xdsl_tc", 1, 1, module_exists});
    // At least one name is needed, and the -1 sets no upper count here; the lists in module_load
    // and module_unload hold up to kMaxArgs names.
    t.push_back({"module load", "NAME... [--options S]", "load kernel modules in order (dorn_sys_generic_load)",
                 "  NAME  module names, bare or ending in .ko\n"
                 "Modules already loaded are skipped. The first failure stops the list; the\n"
                 "modules before it stay loaded.",
                 {{"--options", "S", "option string handed with every module"}},
                 "dornctl module load kvostat_noIRQ kvoevent_collect", 1, -1, module_load});
    t.push_back({"module unload", "NAME...", "remove kernel modules, last named first (dorn_sys_generic_unload)",
                 "  NAME  module names, bare or ending in .ko\n"
                 "Modules not loaded are skipped; exits 1 when none of them was loaded.",
                 {}, "dornctl module unload kvostat_noIRQ kvoevent_collect", 1, -1, module_unload});
}

void add_line_commands(CommandTable &t) {
    // The accepted words are those of tc_mode, which line unload shares, so a new mode has to be
    // added to both texts.
    t.push_back({"line load", "TCMODE", "load the DSL line module and switch the line mode (dorn_sys_load)",
                 "  TCMODE  2 (empty mode word), 3 or ptm, 4 or atm", {}, "dornctl line load ptm", 1, 1, line_load});
    t.push_back({"line unload", "TCMODE", "report the line mode being left (dorn_sys_unload)",
                 "  TCMODE  2, 3 or ptm, 4 or atm\n"
                 "Only logs the mode; nothing is removed.",
                 {}, "dornctl line unload atm", 1, 1, line_unload});
    t.push_back({"wan switch", "MODE", "report a WAN switch-over to the new mode (dorn_sys_SWO)",
                 "  MODE  the new WAN mode, a number -2147483648..2147483647\n"
                 "Only logs the mode (visible with -v).",
                 {}, "dornctl -v wan switch 2", 1, 1, wan_switch});
}

void add_stats_commands(CommandTable &t) {
    t.push_back({"stats init", "", "load the processor counter modules and make /dev/kvoevent (dorn_processorstat_init)",
                 "", {}, "dornctl stats init", 0, 0, stats_init});
    t.push_back({"stats get", "SET [--param N] [--json]", "print the six counters of a set (dorn_processorstat_get)",
                 "  SET  counter set 1, 2 or 3\n"
                 "Prints the six counters on one line, separated by blanks: group 0 counters\n"
                 "0 and 1, group 1 counters 0 and 1, group 2 counters 0 and 1.",
                 {{"--param", "N", "word handed to the counter driver, 0..4294967295 (default 0)"},
                  {"--json", nullptr, "a JSON array of the six instead: [1,2,3,4,5,6]"}},
                 "dornctl stats get 1", 1, 1, stats_get});
    t.push_back({"stats uninit", "", "remove the processor counter modules (dorn_processorstat_uninit)", "", {},
                 "dornctl stats uninit", 0, 0, stats_uninit});
}

void add_log_commands(CommandTable &t) {
    // Both numbers are positional and needed, since log_set reads them by place: the level first,
    // then the type.
    t.push_back({"log", "LEVEL TYPE", "set the library's log level and type (dorn_syslogset)",
                 "  LEVEL  threshold 0..65535: a message of level L shows when L <= LEVEL\n"
                 "         (2 critical, 3 error, 6 info, 7 debug)\n"
                 "  TYPE   destinations 0..65535: 1 system log, 2 console, 3 both\n"
                 "\n"
                 "The settings live in the memory of one process: they end when this dornctl\n"
                 "exits and change nothing for other programs. A LEVEL of 6 or more reports the\n"
                 "new settings through the library. To see the messages of another command, give\n"
                 "that command -v or --log-level N --log-type T.",
                 {}, "dornctl log 7 2", 2, 2, log_set});
}

}  // namespace dornctl
