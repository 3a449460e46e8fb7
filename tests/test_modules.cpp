// Kernel module look-ups, list loading and removal, device nodes, and the
// platform's two module sets with their order, pauses and last-step status.
#include "support.h"

#include <csignal>
#include <cstdio>
#include <sys/time.h>
#include <ctime>
#include <utility>

namespace {

using dorntest::Lines;

// Builds text in the layout of /proc/modules, one line per name with the name as first token. The
// columns after it are fixed filler, but the blank after the name matters: the lookup does not
// match a name that stands alone on its line. An empty list gives an empty file, meaning nothing
// is loaded.
std::string proc_modules(const std::vector<std::string> &names) {
    std::string s;
    for (const auto &n : names) s += n + " 16384 0 - Live 0x00000000\n";
    return s;
}

// "insmod NAME OPTIONS" and "rmmod NAME", in call order.
Lines vekt_calls_of(const sim::Sandbox &box) {
    Lines out;
    for (const auto &e : box.events()) {
        // Options are appended only when there are some, so a call without them reads "insmod
        // xdsl_tc" with no trailing blank. Calls that the simulator makes fail are listed too,
        // which lets the tests see where a walk stopped.
        if (e.kind == "insmod")
            out.push_back("insmod " + e.fields.at(0) + (e.fields.at(1).empty() ? "" : " " + e.fields.at(1)));
        if (e.kind == "rmmod") out.push_back("rmmod " + e.fields.at(0));
    }
    return out;
}

// loaded() hands over the full list of modules that should count as present, so a test that
// changes the state names them all again.
struct ModulesTest : dorntest::SimTest {
    void loaded(const std::vector<std::string> &names) { sb.write("/proc/modules", proc_modules(names)); }
    Lines vekt_calls() const { return vekt_calls_of(sb); }
};

// ------------------------------------------------------------------ check_loaded_modules

struct LookupCase {
    // Shared by the loaded look-up and the module file look-up; both answer 0 for a hit and -1 for
    // a miss.
    const char *name;
    int result;
};

TEST_F(ModulesTest, LoadedLookupMatchesTheFirstTokenExactly) {
    // Each line is a trap for the parser: a blank line, an indented name, a name with nothing
    // after it, and ofl_api appearing as a dependency of another module. The 999 filler characters
    // make wlink_rxfw begin where a fresh read starts, as with fgets into a 1000-byte buffer.
    sb.write("/proc/modules", "kvostat_noIRQ 16384 0 - Live 0x00000000\n"
                              "\n"
                              "   l2nat 4096 1 ofl_api, Live 0x00000000\n"
                              "l2nat 4096 1 - Live 0x00000000\n"
                              "ofl_api\n"
                              "ledtrig_timer 16384 0 - Live 0x00000000\n" +
                                  std::string(999, 'x') + "wlink_rxfw 1 0 - Live 0x0\n");
    // A ".ko" ending on the argument is dropped before the comparison. After that the whole token
    // must agree in length and case, so neither "kvostat" nor "kvostat_noIRQx" matches the
    // kvostat_noIRQ line.
    const LookupCase cases[] = {
        {"kvostat_noIRQ", 0},  {"kvostat_noIRQ.ko", 0}, {"kvostat", -1},       {"kvostat_noIRQx", -1},
        {"l2nat", 0},          {"L2NAT", -1},           {"ofl_api", -1},       {"", -1},
        // The kernel's spelling only: '-' and '_' are different here.
        {"ledtrig_timer", 0},  {"ledtrig-timer", -1},
        // The tail of an over-long line is read as a line of its own.
        {"wlink_rxfw", 0},
        // The base of a name that cannot fit the lookup buffer is never matched.
        {"kvostat_noIRQ_________________________________________________________", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sb.clear_events();
        EXPECT_EQ(check_loaded_modules(c.name), c.result);
        // The message repeats the caller's spelling, so "kvostat_noIRQ.ko" is logged with its
        // ending although the match was made without it. A miss logs nothing, because callers use
        // the look-up as an ordinary question.
        if (c.result == 0)
            EXPECT_EQ(log(), (Lines {std::string("7 check_loaded_modules:module  ") + c.name + " found!! \n"}));
        else
            EXPECT_TRUE(log().empty());
    }
    EXPECT_EQ(check_loaded_modules(nullptr), -1);
}

TEST_F(ModulesTest, UnreadableProcModulesCountsAsNotLoaded) {
    sb.remove("/proc/modules");
    // At threshold 5 the info and debug lines are dropped, but this failure has level 2 and still
    // gets through. The return value is the same -1 as for an absent module, so only the log tells
    // the two apart.
    unsystem_dornLogLevel = 5;
    EXPECT_EQ(check_loaded_modules("l2nat"), -1);
    EXPECT_EQ(log(), (Lines {"2 check_loaded_modules:open /proc/modules FAILED!\n"}));
}

// ------------------------------------------------------------------ is_module_exists

TEST_F(ModulesTest, ModuleFileMustLieDirectlyInAModulesDirectory) {
    // Two kernel version directories are filled to show that both are searched: "other" exists
    // only under 6.1.0, while l2nat comes with the sandbox under 5.4.0. deep.ko lies one directory
    // too low and is named in modules.dep, and neither fact may make it count as found.
    sb.write("/lib/modules/5.4.0/extra/deep.ko", "");
    sb.write("/lib/modules/6.1.0/other.ko", "");
    sb.write("/lib/modules/6.1.0/ledtrig-timer.ko", "");
    sb.write("/lib/modules/5.4.0/modules.dep", "extra/deep.ko:\n");
    const LookupCase cases[] = {
        {"l2nat", 0},
        {"other", 0},
        {"ledtrig-timer", 0},
        {"ledtrig_timer", -1},  // spelled as the file is
        {"deep", -1},           // modules.dep is not read here
        {"missing", -1},
        // Anything glob would read as a pattern or a path is refused, even
        // where the pattern would match.
        {"extra/deep", -1},
        {"l2na*", -1},
        {"l2na?", -1},
        {"[l]2nat", -1},
        {"l2na\\t", -1},
        {"../5.4.0/l2nat", -1},
        {"l2nat_______________________________________________________________", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sb.clear_events();
        EXPECT_EQ(is_module_exists(c.name), c.result);
        // Unlike the loaded look-up, this one logs both outcomes: a hit at level 6 and a miss,
        // including a refused pattern or path, at level 3.
        if (c.result == 0)
            EXPECT_EQ(log(), (Lines {std::string("6 is_module_exists:DORN ETH-module ") + c.name +
                                     " exists!!loading module.. \n"}));
        else
            EXPECT_EQ(log(), (Lines {std::string("3 is_module_exists:DORN ETH-module ") + c.name + " not exist!!\n"}));
    }
    EXPECT_EQ(is_module_exists(nullptr), -1);
}

// ------------------------------------------------------------------ generic load and unload

const char *kTriple[] = {"xdsl_tc", "kvostat_noIRQ.ko", "kvoevent_collect"};

TEST_F(ModulesTest, GenericLoadPassesTheOptionsInListOrder) {
    // The loaded name has no ".ko" while the list entry has one, so skipping the middle module
    // depends on the look-up ignoring the ending.
    loaded({"kvostat_noIRQ"});
    ModuleList_cfg_t list {kTriple, 3, "debug=1"};

    EXPECT_EQ(dorn_sys_generic_load(&list), 0);

    // The one options string of the list goes to every module that is inserted, not just to the
    // first.
    EXPECT_EQ(vekt_calls(), (Lines {"insmod xdsl_tc debug=1", "insmod kvoevent_collect debug=1"}));
    EXPECT_EQ(log(), (Lines {
                         "6 dorn_sys_generic_load:insmod of xdsl_tc Successful!\n",
                         "7 check_loaded_modules:module  kvostat_noIRQ.ko found!! \n",
                         "6 dorn_sys_generic_load:Module kvostat_noIRQ.ko already loaded! no need to insmod.\n",
                         "6 dorn_sys_generic_load:insmod of kvoevent_collect Successful!\n",
                     }));
    // Loaded modules are reported without ".ko", with newly inserted ones after those already
    // there.
    EXPECT_EQ(sb.loaded_modules(), (Lines {"kvostat_noIRQ", "xdsl_tc", "kvoevent_collect"}));
}

TEST_F(ModulesTest, GenericLoadStopsAtTheFirstFailure) {
    // The scripted answer is keyed by the spelling in the list, ".ko" included, since that is the
    // name passed to insmod.
    sb.set("vekt.insmod.kvostat_noIRQ.ko", "-2");
    ModuleList_cfg_t list {kTriple, 3, nullptr};

    // The negative errno of the failing insmod is returned unchanged; -2 is ENOENT, which is where
    // the text in the log line comes from.
    EXPECT_EQ(dorn_sys_generic_load(&list), -2);

    EXPECT_EQ(vekt_calls(), (Lines {"insmod xdsl_tc", "insmod kvostat_noIRQ.ko"}));
    EXPECT_EQ(log().back(), "2 dorn_sys_generic_load:module kvostat_noIRQ.ko insmod failure with error code: "
                            "No such file or directory\n");
    // There is no rollback: the module inserted before the failure stays loaded, and the third was
    // never tried.
    EXPECT_EQ(sb.loaded_modules(), (Lines {"xdsl_tc"}));
}

TEST_F(ModulesTest, GenericLoadTriesEveryModuleWhenProcModulesIsUnreadable) {
    // Error 13 (EACCES) makes opening the list fail. The look-up then answers "not loaded" for
    // each name, so the loader falls back to trying them all. The insmod answers are scripted to
    // 0, so the result does not hinge on the unreadable list.
    sb.set("fault.open./proc/modules", "13");
    sb.set("vekt.insmod.xdsl_tc", "0");
    sb.set("vekt.insmod.kvostat_noIRQ.ko", "0");
    sb.set("vekt.insmod.kvoevent_collect", "0");
    ModuleList_cfg_t list {kTriple, 3, nullptr};
    EXPECT_EQ(dorn_sys_generic_load(&list), 0);
    EXPECT_EQ(vekt_calls(), (Lines {"insmod xdsl_tc", "insmod kvostat_noIRQ.ko", "insmod kvoevent_collect"}));
}

TEST_F(ModulesTest, GenericUnloadWalksBackwardsAndNeedsOneLoadedModule) {
    ModuleList_cfg_t list {kTriple, 3, "ignored=1"};

    // None loaded: nothing removed, nothing logged.
    EXPECT_EQ(dorn_sys_generic_unload(&list), -1);
    EXPECT_TRUE(vekt_calls().empty());
    EXPECT_TRUE(log().empty());

    // Only the first loaded.
    loaded({"xdsl_tc"});
    // The walk starts at the last entry and passes over the two that are not loaded without
    // calling rmmod. One successful removal is enough to turn the -1 of the previous call into 0.
    EXPECT_EQ(dorn_sys_generic_unload(&list), 0);
    EXPECT_EQ(vekt_calls(), (Lines {"rmmod xdsl_tc"}));
    EXPECT_EQ(log().back(), "6 dorn_sys_generic_unload:Module xdsl_tc is sucessfully unloaded.\n");

    // A failing removal stops the walk; earlier list entries stay.
    sb.clear_events();
    loaded({"xdsl_tc", "kvostat_noIRQ", "kvoevent_collect"});
    // -16 is EBUSY. Going backwards, kvoevent_collect is already gone when this entry fails, and
    // xdsl_tc at index 0 is not reached.
    sb.set("vekt.rmmod.kvostat_noIRQ.ko", "-16");
    EXPECT_EQ(dorn_sys_generic_unload(&list), -16);
    EXPECT_EQ(vekt_calls(), (Lines {"rmmod kvoevent_collect", "rmmod kvostat_noIRQ.ko"}));
    EXPECT_EQ(log().back(), "2 dorn_sys_generic_unload:rmmod of module kvostat_noIRQ.ko failure with error code: "
                            "Device or resource busy\n");
    EXPECT_EQ(sb.loaded_modules(), (Lines {"xdsl_tc", "kvostat_noIRQ"}));
}

TEST_F(ModulesTest, EmptyAndNullListsGiveTheirStatus) {
    // With a count of 0 the null array is not an error. Loading has nothing to do and succeeds,
    // while unloading found no loaded module and so gives -1.
    ModuleList_cfg_t empty {nullptr, 0, nullptr};
    EXPECT_EQ(dorn_sys_generic_load(&empty), 0);
    EXPECT_EQ(dorn_sys_generic_unload(&empty), -1);
    EXPECT_EQ(dorn_sys_generic_load(nullptr), -1);
    EXPECT_EQ(dorn_sys_generic_unload(nullptr), -1);
    // A count above 0 with no array is refused by both functions before any module call.
    ModuleList_cfg_t no_names {nullptr, 2, nullptr};
    EXPECT_EQ(dorn_sys_generic_load(&no_names), -1);
    EXPECT_EQ(dorn_sys_generic_unload(&no_names), -1);
    const char *holes[] = {"xdsl_tc", nullptr};
    ModuleList_cfg_t holey {holes, 2, nullptr};
    // The hole is noticed only when the walk reaches it, so xdsl_tc at index 0 has been inserted
    // by then.
    EXPECT_EQ(dorn_sys_generic_load(&holey), -1);
    // Unloading starts at index 1 and meets the hole first. It returns before looking at xdsl_tc,
    // which is loaded by now, and therefore no rmmod appears in the calls checked below.
    EXPECT_EQ(dorn_sys_generic_unload(&holey), -1);
    // A missing name stops the walk where it stands.
    EXPECT_EQ(vekt_calls(), (Lines {"insmod xdsl_tc"}));
}

// ------------------------------------------------------------------ mknod

Mknod_cfg_t node(const char *path, int32_t major, int32_t minor) {
    Mknod_cfg_t c;
    // Zeroing the record also clears unDevNum, so a device number found there later must have been
    // written by dorn_sys_mknod.
    memset(&c, 0, sizeof c);
    // strncpy may use the whole field, so a path must be shorter than caNodePath to keep a
    // terminating zero.
    strncpy(c.caNodePath, path, sizeof c.caNodePath);
    c.nMajor = major;
    c.nMinor = minor;
    return c;
}

TEST_F(ModulesTest, MknodMakesAClassicCharacterDevice) {
    struct Case {
        int32_t major, minor;
        // The expected number is the major shifted left by 8 combined with the minor: 1 and 3 give
        // 256 + 3 = 259. The last case has a minor that reaches into the major's bits: 1 << 8 is
        // 256 and the minor is 256 too, yet the result stays 256 where plain addition would give
        // 512.
        uint32_t dev;
    } cases[] = {{1, 3, 259}, {350, 0, 350u << 8}, {1, 256, 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dev);
        // The node of the previous case has to go, because mknod fails on a path that already
        // exists.
        sb.remove("/dev/kvoevent");
        sb.clear_events();
        Mknod_cfg_t cfg = node("/dev/kvoevent", c.major, c.minor);
        EXPECT_EQ(dorn_sys_mknod(&cfg), 0);
        // The computed number is also handed back to the caller through the record.
        EXPECT_EQ(cfg.unDevNum, c.dev);
        const auto made = sb.events("mknod");
        ASSERT_EQ(made.size(), 1u);
        char dev[32];
        // The event keeps the device number as hexadecimal text, so 259 is compared as "0x103".
        snprintf(dev, sizeof dev, "0x%x", c.dev);
        EXPECT_EQ(made[0].fields.at(0), "/dev/kvoevent");
        // 0x21b6 is S_IFCHR (0x2000) plus permissions 0666 (0x1b6): a character device that
        // everyone may read and write.
        EXPECT_EQ(made[0].fields.at(1), "0x21b6");
        EXPECT_EQ(made[0].fields.at(2), dev);
        EXPECT_EQ(log(), (Lines {"7 dorn_sys_mknod: make nod created for /dev/kvoevent\n"}));
    }
}

TEST_F(ModulesTest, MknodFailuresAreReportedWithoutTheCause) {
    Mknod_cfg_t cfg = node("/dev/kvoevent", 350, 0);
    // This first call creates the node so that the second one fails on an existing path. The log
    // line then names neither the path nor the errno.
    ASSERT_EQ(dorn_sys_mknod(&cfg), 0);
    sb.clear_events();
    EXPECT_EQ(dorn_sys_mknod(&cfg), -1);
    EXPECT_EQ(log(), (Lines {"2 dorn_sys_mknod: make nod failed!!\n"}));

    // A path without its terminator is never handed to mknod.
    sb.clear_events();
    // Filling every byte leaves no terminator inside the field. The missing mknod event shows that
    // the path is checked before the system call.
    memset(cfg.caNodePath, 'a', sizeof cfg.caNodePath);
    EXPECT_EQ(dorn_sys_mknod(&cfg), -1);
    EXPECT_TRUE(sb.events("mknod").empty());
    EXPECT_EQ(log(), (Lines {"2 dorn_sys_mknod: make nod failed!!\n"}));

    EXPECT_EQ(dorn_sys_mknod(nullptr), -1);
}

// ------------------------------------------------------------------ module sets

const Lines kCommon = {"ofl_api", "ofl_api_proc", "ofl_swstack", "ofl_swaccel", "osm_wlink", "wlink_rxfw"};
// These two follow the common modules and are chosen by whether their module file exists, not by
// what /proc/modules says.
const Lines kExtras = {"ofl_api_tmplbuf", "l2nat"};
const Lines kDrivers = {"osm_eth_drv", "osm_pae_hal", "osm_tmu_hal", "osm_mpe_hal", "osm_dpath_datapath"};
// Unlike the five drivers, which are attempted even without a file, each of these is skipped when
// its module file is missing.
const Lines kPair = {"wdp_datapath", "wdp_mode0"};

// Joins the lists in the order given. The order counts, since the tests compare whole call
// sequences.
Lines cat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Gives names the same shape as vekt_calls_of does for calls without options, so the two can be
// compared directly.
Lines prefixed(const char *verb, const Lines &names) {
    Lines out;
    for (const auto &n : names) out.push_back(std::string(verb) + " " + n);
    return out;
}

// Takes its argument by value and returns a new list, leaving the shared constants in load order.
Lines reversed(Lines v) { return Lines(v.rbegin(), v.rend()); }

struct SetCase {
    const char *what;
    int (*op)();
    Lines loaded;                                       // in /proc/modules before
    Lines absent;                                       // module files removed
    // Simulator settings as key and value, mostly a scripted insmod or rmmod result for one
    // module.
    std::vector<std::pair<std::string, std::string>> settings;
    Lines calls;
    // Number of half-second pauses expected, not their total length.
    size_t pauses;
    // Expected return value. It reflects the deciding last step, so an earlier failure can leave
    // it at 0.
    int status;
};

// Each attempted insmod of a common or WAN module costs one pause, even a failing one, while
// extras cost none: 8 insmods from nothing give 6 pauses, the WAN set gives 5 + 2 = 7. Removal has
// no pauses. The common status is that of the last attempt: -5 from l2nat is returned, but -5 from
// ofl_swstack is overwritten by later successes. For WAN loading wdp_mode0 decides. Removing an
// extra that has a file but is not loaded gives -ENOENT.
const SetCase kSetCases[] = {
    {"common from nothing", Varnok_load_common_modules, {}, {}, {}, prefixed("insmod", cat({kCommon, kExtras})), 6, 0},
    {"common all loaded, no extras", Varnok_load_common_modules, kCommon, kExtras, {}, {}, 0, 0},
    {"extras are loaded without a loaded check", Varnok_load_common_modules, cat({kCommon, kExtras}), {}, {},
     prefixed("insmod", kExtras), 0, 0},
    {"l2nat failing decides", Varnok_load_common_modules, {}, {}, {{"vekt.insmod.l2nat", "-5"}},
     prefixed("insmod", cat({kCommon, kExtras})), 6, -5},
    {"a failure mid-range is only logged", Varnok_load_common_modules, {}, {}, {{"vekt.insmod.ofl_swstack", "-5"}},
     prefixed("insmod", cat({kCommon, kExtras})), 6, 0},
    {"index 5 decides without extras", Varnok_load_common_modules, {}, kExtras, {{"vekt.insmod.wlink_rxfw", "-12"}},
     prefixed("insmod", kCommon), 6, -12},
    {"only tmplbuf present", Varnok_load_common_modules, kCommon, {"l2nat"}, {{"vekt.insmod.ofl_api_tmplbuf", "-1"}},
     {"insmod ofl_api_tmplbuf"}, 0, -1},

    {"WAN from nothing", Varnok_load_wan_modules, {}, {}, {}, prefixed("insmod", cat({kDrivers, kPair})), 7, 0},
    {"WAN all loaded", Varnok_load_wan_modules, cat({kDrivers, kPair}), {}, {}, {}, 0, 0},
    {"driver failures do not count", Varnok_load_wan_modules, {}, {}, {{"vekt.insmod.osm_dpath_datapath", "-5"}},
     prefixed("insmod", cat({kDrivers, kPair})), 7, 0},
    {"index 7 decides", Varnok_load_wan_modules, {}, {}, {{"vekt.insmod.wdp_mode0", "-5"}},
     prefixed("insmod", cat({kDrivers, kPair})), 7, -5},
    {"index 6 failing does not count", Varnok_load_wan_modules, {}, {}, {{"vekt.insmod.wdp_datapath", "-5"}},
     prefixed("insmod", cat({kDrivers, kPair})), 7, 0},
    {"missing pair files are skipped", Varnok_load_wan_modules, {}, kPair, {{"vekt.insmod.wdp_mode0", "-5"}},
     prefixed("insmod", kDrivers), 5, 0},
    {"missing driver file fails the insmod", Varnok_load_wan_modules, {}, {"osm_eth_drv"}, {},
     prefixed("insmod", cat({kDrivers, kPair})), 7, 0},

    {"remove common, all loaded", Varnok_remove_common_modules, cat({kCommon, kExtras}), {}, {},
     prefixed("rmmod", cat({reversed(kCommon), kExtras})), 0, 0},
    {"extras removed by file, not by /proc/modules", Varnok_remove_common_modules, kCommon, {}, {},
     prefixed("rmmod", cat({reversed(kCommon), kExtras})), 0, -ENOENT},
    {"remove common, nothing loaded, no extras", Varnok_remove_common_modules, {}, kExtras, {}, {}, 0, 0},
    {"remove common, index 0 decides", Varnok_remove_common_modules, kCommon, kExtras,
     {{"vekt.rmmod.ofl_api", "-16"}}, prefixed("rmmod", reversed(kCommon)), 0, -16},

    {"remove WAN, all loaded", Varnok_remove_wan_modules, cat({kDrivers, kPair}), {}, {},
     prefixed("rmmod", cat({reversed(kPair), reversed(kDrivers)})), 0, 0},
    {"remove WAN, none loaded", Varnok_remove_wan_modules, {}, {}, {}, {}, 0, -1},
    {"remove WAN, last attempt decides", Varnok_remove_wan_modules, {"wdp_mode0", "osm_eth_drv"}, {},
     {{"vekt.rmmod.osm_eth_drv", "-16"}}, {"rmmod wdp_mode0", "rmmod osm_eth_drv"}, 0, -16},
    {"remove WAN, an earlier failure is overwritten", Varnok_remove_wan_modules, {"wdp_mode0", "osm_eth_drv"}, {},
     {{"vekt.rmmod.wdp_mode0", "-16"}}, {"rmmod wdp_mode0", "rmmod osm_eth_drv"}, 0, 0},
};

TEST_F(ModulesTest, ModuleSetsWalkTheTableInOrder) {
    for (const auto &c : kSetCases) {
        SCOPED_TRACE(c.what);
        sim::Sandbox box;  // a fresh gateway per case, in front of the fixture's
        box.write("/proc/modules", proc_modules(c.loaded));
        for (const auto &name : c.absent) box.remove("/lib/modules/5.4.0/" + name + ".ko");
        for (const auto &kv : c.settings) box.set(kv.first, kv.second);
        // Drops what the set-up recorded, so the calls and sleeps below belong to the operation
        // alone.
        box.clear_events();

        EXPECT_EQ(c.op(), c.status);

        EXPECT_EQ(vekt_calls_of(box), c.calls);
        // The parentheses matter: they build c.pauses copies of 500000 microseconds, while braces
        // would build a list of two numbers.
        EXPECT_EQ(box.sleeps(), std::vector<long>(c.pauses, 500000));
    }
}

// A pause lasts as long as it says, however many signals arrive during it:
// one real half-second pause under a timer firing every millisecond (the
// handler interrupts the sleep: no SA_RESTART).
TEST_F(ModulesTest, APauseIsNotCutShortBySignals) {
    // Every WAN module but one is present, which leaves a single insmod and so a single pause to
    // measure.
    loaded({"osm_eth_drv", "osm_pae_hal", "osm_tmu_hal", "osm_mpe_hal", "wdp_datapath", "wdp_mode0"});
    // Makes the pause take real time, which the elapsed time check below relies on.
    sb.set("sleep.real", "1");
    // Static, so the handler lambda needs no capture and converts to a plain function pointer;
    // volatile sig_atomic_t is the type a handler may write while the main code reads it.
    static volatile sig_atomic_t hits;
    // A static keeps its value when the test is repeated in one process, so it is reset here.
    hits = 0;
    struct sigaction sa {}, old {};
    sa.sa_handler = [](int) { hits = hits + 1; };
    // The handler must be in place before the timer starts, because the default action of SIGALRM
    // ends the process. For the same reason the timer is stopped before the old handler is put
    // back.
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    // Both the first expiry and the interval are 1000 microseconds; the all-zero value disarms the
    // timer.
    const struct itimerval every_ms = {{0, 1000}, {0, 1000}}, off = {};
    struct timespec t0 {}, t1 {};
    // The monotonic clock is not moved by changes to the system time, which could otherwise
    // falsify the measured length.
    clock_gettime(CLOCK_MONOTONIC, &t0);
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
    const int rc = Varnok_load_wan_modules();
    (void)setitimer(ITIMER_REAL, &off, nullptr);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    (void)sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(rc, 0);
    // osm_dpath_datapath alone is loaded: one pause of 500 ms, then its
    // resumptions, each aiming at the same deadline.
    const auto sleeps = sb.sleeps();
    // More than one recorded sleep proves that the pause was interrupted and taken up again.
    ASSERT_GT(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0], 500000);
    // Each resumption asks only for what is left until the deadline, so the requests can shrink or
    // stay equal but not grow.
    for (size_t i = 1; i < sleeps.size(); ++i) EXPECT_LE(sleeps[i], sleeps[i - 1]);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 2.5 s it is 1000000 -
    // 400000 = 600000 microseconds.
    const long long us = (t1.tv_sec - t0.tv_sec) * 1000000LL + (t1.tv_nsec - t0.tv_nsec) / 1000;
    EXPECT_GE(us, 500000);
    // Half a second at one signal per millisecond allows about 500 hits; the low bound leaves room
    // for a busy machine.
    EXPECT_GT(hits, 10);  // the signals did arrive during it
}

TEST_F(ModulesTest, LoadingTheCommonSetLogsEachStep) {
    // This failure shows up only in the log, as the modules after it load and the last one sets
    // the status to 0.
    sb.set("vekt.insmod.ofl_swaccel", "-5");
    EXPECT_EQ(Varnok_load_common_modules(), 0);
    Lines want;
    for (const auto &n : kCommon) {
        want.push_back("6 Varnok_load_common_modules:......loading " + n + "\n");
        if (n == "ofl_swaccel")
            want.push_back("2 Varnok_load_common_modules:insmod ofl_swaccel failed!\n");
        else
            want.push_back("7 Varnok_load_common_modules:insmod of " + n + " Successful!\n");
    }
    // Extras log the file look-up first. The common modules above have no such line, because a
    // look-up in /proc/modules that finds nothing is silent.
    for (const auto &n : kExtras) {
        want.push_back("6 is_module_exists:DORN ETH-module " + n + " exists!!loading module.. \n");
        want.push_back("6 Varnok_load_common_modules:......loading " + n + "\n");
        want.push_back("7 Varnok_load_common_modules:insmod of " + n + " Successful!\n");
    }
    EXPECT_EQ(log(), want);

    // Second run: everything is there already, and the module utility answers
    // "already loaded" (-EEXIST) for an extra: that counts as loaded.
    sb.clear_events();
    // The two scripted answers cover both ways an extra can end well, -17 (EEXIST) and 0; each has
    // its own log line.
    sb.set("vekt.insmod.ofl_api_tmplbuf", "-17");
    sb.set("vekt.insmod.l2nat", "0");
    loaded(cat({kCommon, kExtras}));
    EXPECT_EQ(Varnok_load_common_modules(), 0);
    want.clear();
    // A common module that is present gets two lines and no "......loading" line, since insmod is
    // skipped altogether.
    for (const auto &n : kCommon) {
        want.push_back("7 check_loaded_modules:module  " + n + " found!! \n");
        want.push_back("7 Varnok_load_common_modules:module " + n + " already loaded no need to insmod\n");
    }
    want.push_back("6 is_module_exists:DORN ETH-module ofl_api_tmplbuf exists!!loading module.. \n");
    want.push_back("6 Varnok_load_common_modules:......loading ofl_api_tmplbuf\n");
    want.push_back("7 Varnok_load_common_modules:Module ofl_api_tmplbuf already loaded! no need to insmod.\n");
    want.push_back("6 is_module_exists:DORN ETH-module l2nat exists!!loading module.. \n");
    want.push_back("6 Varnok_load_common_modules:......loading l2nat\n");
    want.push_back("7 Varnok_load_common_modules:insmod of l2nat Successful!\n");
    EXPECT_EQ(log(), want);
}

TEST_F(ModulesTest, LoadingTheWanSetLogsEachStep) {
    // One module is already loaded, one fails to insert and one has no file, so a single run
    // passes through each branch of the loader. The status is still 0 because wdp_mode0 goes in at
    // the end.
    loaded({"osm_pae_hal"});
    sb.set("vekt.insmod.osm_tmu_hal", "-5");
    sb.remove("/lib/modules/5.4.0/wdp_datapath.ko");
    EXPECT_EQ(Varnok_load_wan_modules(), 0);
    EXPECT_EQ(log(), (Lines {
                         "6 Varnok_load_wan_modules:......loading osm_eth_drv\n",
                         "7 Varnok_load_wan_modules:insmod of osm_eth_drv Successful!\n",
                         "7 check_loaded_modules:module  osm_pae_hal found!! \n",
                         "7 Varnok_load_wan_modules:Module osm_pae_hal already loaded! no need to insmod.\n",
                         "6 Varnok_load_wan_modules:......loading osm_tmu_hal\n",
                         "2 Varnok_load_wan_modules:module osm_tmu_hal insmod failure\n",
                         "6 Varnok_load_wan_modules:......loading osm_mpe_hal\n",
                         "7 Varnok_load_wan_modules:insmod of osm_mpe_hal Successful!\n",
                         "6 Varnok_load_wan_modules:......loading osm_dpath_datapath\n",
                         "7 Varnok_load_wan_modules:insmod of osm_dpath_datapath Successful!\n",
                         "3 is_module_exists:DORN ETH-module wdp_datapath not exist!!\n",
                         "7 Varnok_load_wan_modules:Module wdp_datapath does not exist! May be no need to insmod.\n",
                         "6 is_module_exists:DORN ETH-module wdp_mode0 exists!!loading module.. \n",
                         "6 Varnok_load_wan_modules:......loading wdp_mode0\n",
                         "7 Varnok_load_wan_modules:insmod of wdp_mode0 Successful!\n",
                     }));
    // The pause follows the failure message and precedes the success message.
    const auto ev = sb.events();
    // 0 stands for "not found yet". If either the failure message or a later sleep is missing, the
    // final comparison cannot hold, so the test fails instead of passing by accident.
    size_t fail_at = 0, sleep_after = 0;
    for (size_t i = 0; i < ev.size(); ++i) {
        if (ev[i].kind == "syslog" && ev[i].fields.at(1).find("osm_tmu_hal insmod failure") != std::string::npos)
            fail_at = i;
        if (fail_at != 0 && sleep_after == 0 && ev[i].kind == "sleep") sleep_after = i;
    }
    EXPECT_GT(sleep_after, fail_at);
}

TEST_F(ModulesTest, RemovingTheSetsLogsEachStep) {
    // The extras are left out on purpose: their removal goes by the module file, so
    // ofl_api_tmplbuf is attempted although it is not listed as loaded.
    loaded(cat({kCommon, kDrivers, kPair}));
    sb.set("vekt.rmmod.osm_wlink", "-16");
    sb.set("vekt.rmmod.wdp_datapath", "-16");
    sb.remove("/lib/modules/5.4.0/l2nat.ko");
    sb.set("vekt.rmmod.ofl_api_tmplbuf", "-2");
    // The -16 from osm_wlink is overwritten by later steps. ofl_api_tmplbuf then gives -2, and
    // l2nat has no file and is skipped, so -2 remains as the last result.
    EXPECT_EQ(Varnok_remove_common_modules(), -2);
    // wdp_datapath fails early in the backward walk, and the successful removal of osm_eth_drv at
    // its end brings the status back to 0.
    EXPECT_EQ(Varnok_remove_wan_modules(), 0);
    Lines want;
    for (const auto &n : reversed(kCommon)) {
        want.push_back("7 check_loaded_modules:module  " + n + " found!! \n");
        want.push_back("6 Varnok_remove_common_modules:......unloading " + n + "\n");
        // The common set reports a failed removal at level 2 and confirms a successful one.
        if (n == "osm_wlink")
            want.push_back("2 Varnok_remove_common_modules:rmmod osm_wlink failed!\n");
        else
            want.push_back("7 Varnok_remove_common_modules:rmmod of " + n + " Successful!\n");
    }
    want.push_back("6 is_module_exists:DORN ETH-module ofl_api_tmplbuf exists!!loading module.. \n");
    want.push_back("6 Varnok_remove_common_modules:......unloading ofl_api_tmplbuf\n");
    want.push_back("2 Varnok_remove_common_modules:module ofl_api_tmplbuf rmmod failure\n");
    want.push_back("3 is_module_exists:DORN ETH-module l2nat not exist!!\n");
    for (const auto &n : cat({reversed(kPair), reversed(kDrivers)})) {
        want.push_back("7 check_loaded_modules:module  " + n + " found!! \n");
        want.push_back("6 Varnok_remove_wan_modules:......unloading " + n + "\n");
        // The WAN set reports a failed removal only at level 7 and logs nothing more on success,
        // so at lower thresholds the failure goes unseen.
        if (n == "wdp_datapath") want.push_back("7 Varnok_remove_wan_modules:rmmod wdp_datapath failed!\n");
    }
    EXPECT_EQ(log(), want);
    // Pauses belong to loading; removal goes straight from one module to the next.
    EXPECT_TRUE(sb.sleeps().empty());
}

}  // namespace
