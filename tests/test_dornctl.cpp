// dornctl and oflcmd end to end: the built programs run as child processes
// on a simulated gateway (the shim preloaded, DORNSIM_ROOT naming the
// sandbox); the tests check exit status, output, and what changed on the gateway.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "drivers.h"
#include "support.h"

// The inherited environment, read by run_on to build a child's environment as a separate list. The
// test process's own variables stay as they are, so one run cannot leak its preload or sandbox
// into the next.
extern char **environ;

namespace {

using Args = std::vector<std::string>;

// What one finished program run left behind. The default status of -1 also stands when the program
// was killed by a signal or could not be started, so a crash cannot pass for one of the exit
// statuses 0, 1 or 2 the tests expect.
struct Outcome {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// The pieces of `s` between separators. Empty input gives no pieces, and a separator at the very
// end adds no empty last one: "a\nb\n" gives {"a", "b"}, because nothing is left of `s` after the
// second cut. An empty piece in the middle is kept: "a||b" gives {"a", "", "b"}. Counting output
// lines relies on this.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    while (!s.empty()) {
        const size_t p = s.find(sep);
        // Without a further separator `p` is npos and substr takes all that is left. The loop must
        // then end before remove_prefix, since npos + 1 wraps round to 0 and would remove nothing.
        parts.emplace_back(s.substr(0, p));
        if (p == std::string_view::npos) break;
        s.remove_prefix(p + 1);
    }
    return parts;
}

using dorntest::read_file;

// Starts `program` on the sandbox. Under a cross build the program is a
// target binary: it runs through the emulator, which hands the preload and
// the sandbox to the target process only (the host emulator must not load
// the target's shim).
Outcome run_on(const sim::Sandbox &sb, const char *program, const Args &args) {
    // The emulator's command line is separated by '|' so that an argument may hold spaces. An
    // empty setting gives an empty vector, which means the program runs natively.
    const std::vector<std::string> emulator = split(DORNCTL_EMULATOR, '|');
    const std::string preload = std::string("LD_PRELOAD=") + DORNSIM_SHIM_PATH;
    const std::string root = "DORNSIM_ROOT=" + sb.root();

    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";  // the shim comes before the runtime
    // Inherited values of the two simulator variables are dropped, so the child's list holds one
    // entry for each and not a second, contradicting one from an outer run.
    for (char **e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (v.rfind("LD_PRELOAD=", 0) == 0 || v.rfind("DORNSIM_ROOT=", 0) == 0) continue;
        if (v.rfind("ASAN_OPTIONS=", 0) == 0) {
            // Options the caller set are kept and ours goes last, as the sanitizer runtime lets a
            // later option override an earlier one of the same name.
            asan = std::string(v) + ":verify_asan_link_order=0";
            continue;
        }
        env.emplace_back(v);
    }
    // Added after the loop so that there is one ASAN_OPTIONS entry whether or not one was
    // inherited.
    env.push_back(asan);
    // The sandbox root is in the environment both ways. Only the preload depends on the way the
    // program is started, since the dynamic loader of a host emulator would act on it.
    env.push_back(root);

    std::vector<std::string> argv;
    if (emulator.empty()) {
        env.push_back(preload);
    } else {
        argv = emulator;
        // Each -E hands one variable to the emulated program. These have to stand before the
        // program's path: what follows the path is the program's own arguments.
        argv.insert(argv.end(), {"-E", preload, "-E", root});
    }
    argv.emplace_back(program);
    argv.insert(argv.end(), args.begin(), args.end());

    // These arrays point into the strings of `argv` and `env`, so neither vector may change from
    // here until the exec. Building them before the fork also leaves the child nothing to
    // allocate.
    std::vector<char *> cargv, cenv;
    for (auto &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto &e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    // The output goes to files instead of pipes, so nobody has to read while the program runs and
    // a long output cannot block it on a full pipe. Every run on a sandbox uses the same two
    // names, which O_TRUNC empties first.
    const std::string out_path = sb.root() + "/.ctl.stdout", err_path = sb.root() + "/.ctl.stderr";
    // The close-on-exec flag covers these descriptors only. The copies dup2 makes as 1 and 2 do
    // not inherit it, so the program starts with its two outputs and without the originals.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Outcome r;
    if (out < 0 || err < 0) {
        ADD_FAILURE() << "cannot create the output files in " << sb.root();
        return r;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execvpe(cargv[0], cargv.data(), cenv.data());
        // Reached only when the exec failed. _exit leaves out the exit handlers and the flushing
        // of stdio buffers that the child copied from the test process. 127 is none of the
        // statuses the tests expect, so a program that cannot be started shows up as a failure.
        _exit(127);
    }
    ::close(out);
    ::close(err);
    int st = 0;
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid) {
        ADD_FAILURE() << "cannot run " << program;
        return r;
    }
    // A program ended by a signal has no exit status, so `status` keeps its -1.
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    // Read only after waitpid, when the program has ended and its output is complete.
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// The arguments as text for a failure trace, with a space before each: {"led", "set"} gives " led
// set". Callers can therefore put the program's name directly in front.
std::string show(const Args &args) {
    std::string s;
    for (const auto &a : args) s += " " + a;
    return s;
}

// The 32-bit word at byte `offset` of a recorded request, in the byte order of the machine the
// test runs on. It is copied with memcpy because the string's bytes need not be aligned for an
// int32_t. Past the end the result is 0, so where 0 is also the expected value only a check of the
// size tells the two apart.
int32_t word(const std::string &bytes, size_t offset) {
    int32_t v = 0;
    if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

constexpr uint32_t kGetMax = OFL_CMD_GET_MAX_ENTRIES, kInit = OFL_CMD_INIT, kEnable = OFL_CMD_ENABLE,
                   kVlan = OFL_CMD_ADD_VLAN_RANGE;
constexpr uint32_t kAddWan = OFL_CMD_ADD_WAN_IF, kDelLan = OFL_CMD_DEL_LAN_IF, kBridge = OFL_CMD_SET_BRIDGE_ACCEL,
                   kPortId = OFL_CMD_GET_PORTID;

// GoogleTest builds a new fixture object for each test, so each one starts with a sandbox of its
// own. Within a test the sandbox stays the same between runs, which lets one dornctl process read
// back what an earlier one recorded.
struct DornctlTest : ::testing::Test {
    sim::Sandbox sb;

    Outcome ctl(const Args &args) { return run_on(sb, DORNCTL_PATH, args); }
    Outcome ofl(const Args &args) { return run_on(sb, OFLCMD_PATH, args); }

    // Everything the programs did to the gateway, apart from reading it.
    std::vector<sim::Event> changes() const {
        // Covers the events since the last clear_events(). The kinds that count as a change are
        // listed by hand: one that is missing here is not noticed by the tests that expect no
        // change, so a new way of altering the gateway has to be added.
        std::vector<sim::Event> out;
        for (auto &e : sb.events())
            if (e.kind == "write" || e.kind == "ioctl" || e.kind == "command" || e.kind == "rename" ||
                e.kind == "unlink" || e.kind == "mknod" || e.kind == "insmod" || e.kind == "rmmod")
                out.push_back(e);
        return out;
    }
};

// ---------------------------------------------------------------- usage errors

struct UsageCase {
    // The arguments after the program's name; an empty list runs it with none. Both the dornctl
    // and the oflcmd usage tests use this type.
    Args args;
    const char *message;  // part of the error on standard error
};

TEST_F(DornctlTest, UsageErrorsExitTwoSayWhatIsWrongAndTouchNothing) {
    // Numbers are tried just outside their range: 32 for 0..31, 256 for -1..255, 2147483648 for a
    // limit of 2147483647. Others test strictness: "12abc", " 12" and "" must be refused as a
    // whole, where a plain strtol would accept the first two as 12.
    const UsageCase cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--colour"}, "unknown option '--colour'"},
        {{"led"}, "led: a command is needed"},
        {{"led", "blink"}, "unknown command 'blink'"},
        {{"led", "set", "internet_led"}, "missing argument; usage: dornctl led set LED TRIGGER"},
        {{"led", "set", "nope", "timer"}, "unknown LED 'nope'; accepted: a name ('dornctl led list' lists them) or an id 0..31"},
        {{"led", "set", "32", "timer"}, "LED: '32' is not a whole number in 0..31"},
        {{"led", "set", "5", "blink"}, "unknown trigger 'blink'; accepted: none, timer, netdev, nand-disk, heartbeat, default-on"},
        {{"led", "set", "5", "timer", "--brightness", "256"}, "--brightness: '256' is not a whole number in -1..255"},
        {{"led", "set", "5", "timer", "--brightness", "12abc"}, "'12abc' is not a whole number"},
        {{"led", "set", "5", "timer", "--brightness", " 12"}, "' 12' is not a whole number"},
        {{"led", "set", "5", "timer", "--brightness", ""}, "'' is not a whole number"},
        {{"led", "set", "5", "timer", "--delay-on"}, "--delay-on needs a value (MS)"},
        {{"led", "set", "5", "timer", "--delay-on", "-2"}, "'-2' is not a whole number in -1..2147483647"},
        {{"led", "set", "5", "timer", "--delay-on", "2147483648"}, "not a whole number in -1..2147483647"},
        {{"led", "set", "5", "none", "--delay-on", "5"}, "--delay-on applies to the timer trigger only"},
        {{"led", "set", "5", "timer", "--device", "ptm0"}, "--device applies to the netdev trigger only"},
        {{"led", "set", "5", "netdev"}, "the netdev trigger needs --device NAME"},
        {{"led", "set", "5", "netdev", "--device", "ptm0", "--mode", "link,foo"}, "'foo' is no mode; accepted: link, rx, tx"},
        {{"led", "set", "5", "netdev", "--device", "ptm0", "--mode", ""}, "'' is no mode"},
        {{"led", "set", "5", "netdev", "--device", std::string(128, 'd')}, "a network device name of 1..127 characters"},
        // The kernel takes an interval outside 5..10000 ms and ignores it.
        {{"led", "set", "5", "netdev", "--device", "ptm0", "--interval", "2147483647"},
         "--interval: '2147483647' is not a whole number in 5..10000"},
        {{"led", "set", "5", "netdev", "--device", "ptm0", "--interval", "4"}, "'4' is not a whole number in 5..10000"},
        {{"led", "set", "5", "timer", "--wan"}, "unknown option '--wan'; accepted: --brightness, --delay-on"},
        {{"state", "set", "LAN", "6"}, "STATE: '6' is not a whole number in 0..5"},
        {{"state", "set", "NOPE", "1"}, "unknown interface 'NOPE'"},
        {{"state", "set", "22", "1"}, "interface: '22' is not a whole number in 0..21"},
        {{"state", "set", "INTERNET", "1"}, "INTERNET state 1 needs --device NAME"},
        {{"state", "set", "LAN", "1", "--device", "ptm0"}, "--device applies to INTERNET only"},
        {{"state", "get"}, "missing argument"},
        {{"config", "set"}, "missing argument"},
        {{"config", "set", "colour=1"}, "unknown key 'colour'; accepted: primarywan, secondarywan, secActivewan, qosEnable, ipv6Ena, wanlteEna, wanphy"},
        {{"config", "set", "Wanphy=1"}, "unknown key 'Wanphy'"},
        {{"config", "set", "primarywan"}, "expected key=value, got 'primarywan'"},
        {{"config", "set", "qosEnable=256"}, "qosEnable: '256' is not a whole number in 0..255"},
        {{"config", "set", "primarywan=2147483648"}, "primarywan: '2147483648' is not a whole number in -2147483648..2147483647"},
        {{"config", "set", "primarywan=1", "wanphy="}, "wanphy: '' is not a whole number"},
        {{"config", "get", "primarywan", "wanphy"}, "unexpected argument 'wanphy'"},
        {{"config", "get", "colour"}, "unknown key 'colour'; accepted: primarywan,"},
        {{"config", "set", "wanphy=1", "wanphy=2"}, "wanphy given twice; name each key once"},
        {{"config", "set", "wanphy=1", "qosEnable=1", "wanphy=1"}, "wanphy given twice"},
        {{"led", "show"}, "missing argument; usage: dornctl led show LED"},
        {{"led", "show", "nope"}, "unknown LED 'nope'"},
        {{"state", "show", "VDSL1"}, "unexpected argument 'VDSL1'"},
        {{"state", "get", "VDSL1", "--json=1"}, "--json takes no value"},
        {{"ofl", "init", "--mib", "-1"}, "--mib: '-1' is not a whole number in 0..255"},
        {{"ofl", "init", "--lan", "1", "--lan", "2"}, "--lan given twice"},
        {{"ofl", "init", "--colour", "1"}, "unknown option '--colour'"},
        {{"ofl", "enable", "--lan", "1"}, "both --lan N and --wan N are needed"},
        {{"ofl", "enable", "--lan", "1", "--wan", "1", "--flags", "0x100000000"}, "not a whole number in -2147483648..4294967295"},
        {{"ofl", "attach", "a_name_of_16_chr"}, "IFNAME: an interface name of 1..15 characters is needed"},
        {{"ofl", "attach", "eth0_1", "--second", ""}, "--second: an interface name of 1..15 characters"},
        {{"ofl", "attach", "eth0_1", "--wan=1"}, "--wan takes no value"},
        {{"ofl", "bridge", "on"}, "'on' is no bridge state; accepted: enable, disable"},
        {{"ofl", "bridge", "ENABLE"}, "'ENABLE' is no bridge state"},
        {{"module", "load", "../evil"}, "'../evil' is no module name"},
        {{"module", "exists", "*"}, "'*' is no module name"},
        {{"module", "check", std::string(64, 'm')}, "is no module name; accepted: 1..63 letters"},
        {{"line", "load", "5"}, "'5' is no line mode; accepted: 2, 3 or ptm, 4 or atm"},
        {{"wan", "switch", "two"}, "MODE: 'two' is not a whole number"},
        {{"stats", "get", "4"}, "SET: '4' is not a whole number in 1..3"},
        {{"stats", "get", "1", "--param", "-1"}, "--param: '-1' is not a whole number in 0..4294967295"},
        {{"log", "7"}, "missing argument"},
        {{"log", "7", "65536"}, "TYPE: '65536' is not a whole number in 0..65535"},
        {{"--log-level", "70000", "platform"}, "--log-level: '70000' is not a whole number in 0..65535"},
        {{"platform", "--log-type"}, "--log-type needs a value"},
        {{"platform", "extra"}, "unexpected argument 'extra'"},
        {{"help", "nothing"}, "no help for 'nothing'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("dornctl" + show(c.args));
        // The cases share one sandbox, as none of them may alter it. Clearing the log first ties a
        // change that is found to the case being run.
        sb.clear_events();
        const Outcome r = ctl(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Errors belong on standard error alone, so a script that captures the output gets nothing
        // it could take for a result.
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(changes().empty());
    }
    // Some cases name a valid pair before the bad one, such as primarywan=1 followed by "wanphy=".
    // The file must still not exist, which shows that the whole command line is checked before
    // anything is saved.
    EXPECT_FALSE(sb.exists("/opt/osmira/config/syscfg.cfg"));
}

TEST_F(DornctlTest, UsageErrorPointsAtTheCommandsHelp) {
    // The message starts with the full command, "dornctl led set", and not just the program's
    // name, so that the hint below it leads to the help of that very command.
    const Outcome r = ctl({"led", "set", "5", "blink"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("dornctl led set: unknown trigger 'blink'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'dornctl led set --help'."), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- failures

struct FailureCase {
    // Breaks the sandbox before the program starts: it removes a file, sets what an ioctl or
    // insmod returns, or plants a fault on one path. An empty function stands for a command that
    // fails on the default gateway.
    std::function<void(sim::Sandbox &)> setup;
    Args args;
    const char *message;
};

TEST_F(DornctlTest, FailedOperationsExitOneWithTheLibrarysStatus) {
    // A fault's value is an errno, as a number or by name: "5" has to come out as "Input/output
    // error" and "ENOSPC" as "No space left on device". The library's own status varies (-233,
    // -204, -1, even 2) and appears only in the message; the exit status is 1 for them all.
    const FailureCase cases[] = {
        {[](sim::Sandbox &s) { s.remove("/dev/qel_ofl"); }, {"ofl", "init"},
         "ofl init: failed, status -233 (the offload device /dev/qel_ofl cannot be opened)"},
        {[](sim::Sandbox &s) { s.set(dorntest::ioctl_result(OFL_CMD_INIT), "-1"); }, {"ofl", "init"},
         "ofl init: failed, status -234 (the offload driver refused the request)"},
        {[](sim::Sandbox &s) { s.remove("/dev/qel_ofl"); }, {"ofl", "uninit"}, "status -233"},
        {[](sim::Sandbox &) {}, {"ofl", "portid", "nosuch0"}, "ofl portid: failed, status -234"},
        {[](sim::Sandbox &) {}, {"config", "get"}, "config get: failed, status -1 (/opt/osmira/config/syscfg.cfg cannot be read: No such file or directory)"},
        {[](sim::Sandbox &s) { s.set("fault.rename./opt/osmira/config/syscfg.cfg", "5"); }, {"config", "set", "wanphy=1"},
         "config set: failed, status -204 (/opt/osmira/config/syscfg.cfg not saved: Input/output error)"},
        {[](sim::Sandbox &s) { s.set("fault.fsync./opt/osmira/config/syscfg.cfg", "ENOSPC"); }, {"config", "set", "wanphy=1"},
         "config set: failed, status -204 (/opt/osmira/config/syscfg.cfg not saved: No space left on device)"},
        {[](sim::Sandbox &) {}, {"stats", "get", "1"}, "stats get: failed, status 2 (/dev/kvoevent cannot be opened"},
        {[](sim::Sandbox &) {}, {"module", "unload", "l2nat"}, "status -1 (none of the listed modules is loaded)"},
        {[](sim::Sandbox &s) { s.set("vekt.insmod.l2nat", "-2"); }, {"module", "load", "l2nat"},
         "module load: failed, status -2 (No such file or directory)"},
        {[](sim::Sandbox &s) { s.remove("/proc/cpuinfo"); }, {"platform"}, "platform: failed, status -204 (/proc/cpuinfo cannot be opened)"},
        // The attribute the request stopped at, and why.
        {[](sim::Sandbox &s) { s.set("fault.open./sys/class/leds/dect_led/trigger", "13"); },
         {"led", "set", "dect_led", "default-on"},
         "led set: failed, status -1"},
        {[](sim::Sandbox &s) { s.set("fault.write./sys/class/leds/dect_led/trigger", "ENOSPC"); },
         {"led", "set", "dect_led", "default-on"},
         "led set: failed, status -1 (/sys/class/leds/dect_led/trigger refused the value: No space left on device)"},
        {[](sim::Sandbox &) {}, {"led", "set", "internet_led", "netdev", "--device", "abcdefghijklmnop"},
         "(/sys/class/leds/internet_led/device_name refused the value: Invalid argument)"},
        {[](sim::Sandbox &) {}, {"led", "set", "internet_led", "timer", "--brightness", "0", "--delay-on", "100"},
         "(/sys/class/leds/internet_led/delay_on cannot be opened: No such file or directory (the selected trigger "
         "has no delay_on file))"},
        {[](sim::Sandbox &s) { s.remove("/sys/class/leds/broadband_led"); }, {"state", "set", "VDSL1", "1"},
         "the LED policy's request failed: No such file or directory)"},
        {[](sim::Sandbox &s) { s.remove("/sys/class/leds/dect_led"); }, {"led", "set", "dect_led", "heartbeat"},
         "(/sys/class/leds/dect_led/trigger cannot be opened: No such file or directory (this LED has no directory))"},
        {[](sim::Sandbox &s) { s.set("led.triggers", "timer"); }, {"led", "set", "dect_led", "heartbeat", "--brightness", "3"},
         "(/sys/class/leds/dect_led/trigger refused the value: Invalid argument)"},
        {[](sim::Sandbox &s) { s.set("fault.write./sys/class/leds/g2led0/delay_off", "EIO"); },
         {"led", "set", "g2led0", "timer", "--delay-on", "100", "--delay-off", "200"},
         "(/sys/class/leds/g2led0/delay_off refused the value: Input/output error)"},
        {[](sim::Sandbox &) {}, {"state", "set", "VDSL1", "4"}, "state set: failed, status -1 (the state was recorded"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("dornctl" + show(c.args));
        // Each case gets a new sandbox, since a planted fault or a removed file would otherwise
        // carry over into the next. That is why run_on is called directly here: ctl() works on the
        // fixture's sandbox.
        sim::Sandbox fresh;
        c.setup(fresh);
        const Outcome r = run_on(fresh, DORNCTL_PATH, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// ---------------------------------------------------------------- LEDs

struct LedCase {
    Args args;
    // The LED's directory name, used to look up the result. It can differ from what the command
    // line says: 5 stands for internet_led, DECT_LED for dect_led and 31 for led33.
    const char *led;
    // The attributes as the LED class shows them afterwards: "-" for a file
    // that is not there, null for one not looked at (a blinking brightness).
    const char *trigger, *brightness, *delay_on, *delay_off, *mode, *interval, *device;
};

TEST_F(DornctlTest, LedSetWritesTheTriggersAttributes) {
    // The cases run in turn on one sandbox, so the "-" entries also prove that a new trigger takes
    // the old one's files away: internet_led goes from timer to netdev and loses delay_on. Values
    // are those read back, not those written. "tx,link" comes back as "link tx ", and an interval
    // of 50 as 52, which is 50 rounded up to whole steps of 4 ms (13 steps).
    const LedCase cases[] = {
        {{"led", "set", "internet_led", "timer", "--brightness", "255", "--delay-on", "250", "--delay-off", "125"},
         "internet_led", "timer", "255", "250", "125", "-", "-", "-"},
        {{"led", "set", "internet_led", "timer"}, "internet_led", "timer", nullptr, "500", "500", "-", "-", "-"},
        {{"led", "set", "internet_led", "timer", "--delay-on", "0"}, "internet_led", "timer", "0", "0", "500", "-", "-", "-"},
        {{"led", "set", "5", "netdev", "--device", "ptm0"}, "internet_led", "netdev", nullptr, "-", "-", "link rx tx ",
         "100", "ptm0"},
        {{"led", "set", "5", "netdev", "--device", "eth1", "--mode", "tx,link", "--interval", "50", "--brightness", "7"},
         "internet_led", "netdev", "7", "-", "-", "link tx ", "52", "eth1"},
        // Brightness 0 switches the trigger off.
        {{"led", "set", "DECT_LED", "heartbeat", "--brightness", "0"}, "dect_led", "none", "0", "-", "-", "-", "-", "-"},
        {{"led", "set", "31", "nand-disk"}, "led33", "nand-disk", "0", "-", "-", "-", "-", "-"},
        {{"led", "set", "g6fled0", "default-on", "--brightness=255"}, "g6fled0", "default-on", "255", "-", "-", "-", "-", "-"},
        {{"led", "set", "broadband_led1", "none", "--brightness", "0"}, "broadband_led1", "none", "0", "-", "-", "-", "-", "-"},
    };
    // The order has to match that of `want` below, since the two arrays are walked with the same
    // index.
    const char *attrs[] = {"trigger", "brightness", "delay_on", "delay_off", "mode", "interval", "device_name"};
    for (const auto &c : cases) {
        SCOPED_TRACE("dornctl" + show(c.args));
        const Outcome r = ctl(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const char *want[] = {c.trigger, c.brightness, c.delay_on, c.delay_off, c.mode, c.interval, c.device};
        // The trigger is looked up separately because its file lists the triggers there are with
        // the active one in brackets, as in "none [timer] netdev". The loop below starts at 1 for
        // that reason. This comparison has no null check, so every case must name a trigger.
        EXPECT_EQ(dorntest::led_trigger(sb, c.led), c.trigger);
        for (size_t i = 1; i < 7; ++i) {
            // A timer or netdev trigger changes the brightness while the test looks on, so such a
            // case gives null and the value is left out.
            if (want[i] != nullptr) {
                EXPECT_EQ(dorntest::led_attr(sb, c.led, attrs[i]), want[i]) << attrs[i];
            }
        }
    }
}

TEST_F(DornctlTest, LedListNamesEveryLedById) {
    const Outcome r = ctl({"led", "list"});
    EXPECT_EQ(r.status, 0);
    const auto lines = split(r.out, '\n');
    // Ids run from 0 to 31, the same range the usage errors state. The newline that ends the
    // output adds no 33rd element, as split drops it.
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0], "0 broadband_led");
    EXPECT_EQ(lines[13], "13 g6fled0");
    // An id is a position in the library's list and not the number in the name: id 31 is led33.
    EXPECT_EQ(lines[31], "31 led33");
}

// ---------------------------------------------------------------- the LED scenario table
// tests/led_scenarios.txt is shared with the real-kernel lane: the simulated
// LED class runs it as a mainline kernel would (netdev without `mode`, LEDs
// with max_brightness 1), and both must agree row by row.

struct ScenarioRow {
    // The line number in the table, counted from 1 with comments and blank lines included, so that
    // a failure trace leads straight to the row.
    int line = 0;
    std::string id, led;
    int exit = -1;
    Args args;
    std::vector<std::pair<std::string, std::string>> expect;  // attribute, value ("-": absent)
};

// Reads rows of the form ID LED EXIT ARGUMENT... -> ATTR=VALUE..., with '#' starting a comment.
// For example "a dect_led 0 timer --delay-on 100 -> trigger=timer delay_on=100" gives three
// arguments and two expectations. Words are split at white space, so neither an argument nor a
// value can contain a space. A table that cannot be opened gives no rows, which the caller has to
// treat as an error.
std::vector<ScenarioRow> scenario_rows() {
    std::string here = __FILE__;
    // The table is looked for beside this source file, by the path the compiler was given. If that
    // path has no '/', rfind gives npos, npos + 1 is 0, and the empty prefix means the current
    // directory.
    std::ifstream in(here.substr(0, here.rfind('/') + 1) + "led_scenarios.txt");
    std::vector<ScenarioRow> rows;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        // Without a '#' find gives npos and the line stays whole. A line with only a comment ends
        // up without words and is skipped below.
        text = text.substr(0, text.find('#'));
        std::istringstream words(text);
        std::vector<std::string> w;
        for (std::string t; words >> t;) w.push_back(t);
        if (w.empty()) continue;
        ScenarioRow r;
        r.line = n;
        // The arguments start after ID, LED and EXIT. The loop stops at the arrow, or at the end
        // of the row if there is none; the check below recognises a missing arrow by `i` having
        // reached the end.
        size_t i = 3;
        for (; i < w.size() && w[i] != "->"; ++i) r.args.push_back(w[i]);
        // The size is tested first, because a row of one or two words has no w[2] to look at.
        const bool exit_ok = w.size() > 2 && (w[2] == "0" || w[2] == "1" || w[2] == "2");
        // A malformed row makes the test fail but does not end the reading, so one run reports all
        // such rows and still tries the good ones.
        if (!exit_ok || i == w.size()) {
            ADD_FAILURE() << "led_scenarios.txt:" << n << ": not a row: " << text;
            continue;
        }
        r.id = w[0];
        r.led = w[1];
        r.exit = w[2][0] - '0';
        // Steps over the arrow first. A row may end there, in which case only its exit status is
        // checked.
        for (++i; i < w.size(); ++i) {
            // Cut at the first '=', so a value may itself contain one, and "ATTR=" expects an
            // empty value.
            const size_t eq = w[i].find('=');
            if (eq == std::string::npos) ADD_FAILURE() << "led_scenarios.txt:" << n << ": no ATTR=VALUE: " << w[i];
            else r.expect.emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
        }
        rows.push_back(r);
    }
    return rows;
}

// One attribute write as the lane's runner makes it, through the LED class.
void led_put(const std::string &path, const char *value) {
    // Opened without O_CREAT: the attribute has to be there already, so a table row with a
    // misspelt LED is reported here and does not create a file of that name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // A failed ASSERT leaves this helper only. The calling test records the failure and goes on
    // with its next step.
    ASSERT_GE(fd, 0) << path;
    // The value goes out in a single write, as a sysfs attribute takes each write as a complete
    // value.
    EXPECT_EQ(::write(fd, value, std::strlen(value)), static_cast<ssize_t>(std::strlen(value))) << path;
    ::close(fd);
}

TEST_F(DornctlTest, LedScenarioTableOnTheSimulatedMainlineKernel) {
    sb.set("led.netdev.mode", "0");
    const std::vector<ScenarioRow> rows = scenario_rows();
    // Without this check a missing or empty table would pass, since the loops below would have
    // nothing to do.
    ASSERT_FALSE(rows.empty()) << "tests/led_scenarios.txt has no rows";
    // Several rows may use the same LED; the set gives each name once, and its max_brightness is
    // in place before the first row runs.
    std::set<std::string> leds;
    for (const auto &r : rows) leds.insert(r.led);
    for (const auto &led : leds) sb.write("/sys/class/leds/" + led + "/max_brightness", "1\n");
    for (const auto &r : rows) {
        SCOPED_TRACE("led_scenarios.txt:" + std::to_string(r.line) + " " + r.id);
        const std::string dir = "/sys/class/leds/" + r.led + "/";
        // Puts the LED back to a known state, so that a row's result does not depend on the rows
        // before it. The trigger goes first, so that none is left to drive the brightness written
        // next.
        led_put(dir + "trigger", "none");
        led_put(dir + "brightness", "0");
        // The table leaves out the words that are the same for every row: it holds only what
        // follows "led set LED".
        Args args = {"led", "set", r.led};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const Outcome out = ctl(args);
        EXPECT_EQ(out.status, r.exit) << out.err;
        for (const auto &[attr, want] : r.expect)
            EXPECT_EQ(attr == "trigger" ? dorntest::led_trigger(sb, r.led) : dorntest::led_attr(sb, r.led, attr), want)
                << attr;
    }
}

// ---------------------------------------------------------------- interface states

TEST_F(DornctlTest, StateSetRecordsDrivesTheLedAndGetReadsItBack) {
    // State 1 of INTERNET attaches its LED to the traffic of a device, hence --device. The
    // registry file is created with this one line.
    Outcome r = ctl({"state", "set", "INTERNET", "1", "--device", "ptm0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("/tmp/interfaces.txt"), "INTERNET=1\n");
    EXPECT_EQ(dorntest::led_trigger(sb, "internet_led"), "netdev");
    EXPECT_EQ(dorntest::led_attr(sb, "internet_led", "mode"), "link rx tx ");
    EXPECT_EQ(dorntest::led_attr(sb, "internet_led", "device_name"), "ptm0");

    // Interface 13 is VDSL2. Given by number, it is still recorded under its name, as the file's
    // content further down shows.
    r = ctl({"state", "set", "13", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dorntest::led_trigger(sb, "broadband_led1"), "timer");
    EXPECT_EQ(dorntest::led_attr(sb, "broadband_led1", "delay_on"), "125");

    // The name is accepted in lower case and recorded in its proper form. State 0 needs no device.
    // The INTERNET line is replaced where it stands and the VDSL2 line is kept.
    r = ctl({"state", "set", "internet", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("/tmp/interfaces.txt"), "INTERNET=0\nVDSL2=3\n");
    EXPECT_EQ(dorntest::led_trigger(sb, "internet_led"), "none");

    r = ctl({"state", "get", "INTERNET"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    r = ctl({"state", "get", "13"});
    EXPECT_EQ(r.out, "3\n");

    // LAN was not recorded in this test. The exit status is 1 and the output stays empty, so "no
    // value" cannot be mistaken for state 0, which prints "0".
    r = ctl({"state", "get", "LAN"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no value for LAN in /tmp/interfaces.txt"), std::string::npos) << r.err;
}

TEST_F(DornctlTest, StateGetReadsAnotherFile) {
    // WIFI5G2 stands before WIFI5 on purpose: a lookup that compared only the start of the line
    // would answer 4 instead of 2.
    sb.write("/opt/osmira/states", "WIFI5G2=4\nWIFI5=2\n");
    const Outcome r = ctl({"state", "get", "WIFI5", "--file", sb.host("/opt/osmira/states")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\n");
}

TEST_F(DornctlTest, StateSetFailsWhenTheStateCouldNotBeRecorded) {
    // LAN has no LED, so the library answers 0 although nothing was recorded.
    sb.set("fault.rename./tmp/interfaces.txt", "5");
    const Outcome r = ctl({"state", "set", "LAN", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("LAN=1 could not be recorded in /tmp/interfaces.txt (LED policy status 0)"), std::string::npos)
        << r.err;
}

// ---------------------------------------------------------------- configuration

TEST_F(DornctlTest, ConfigSetChangesNamedKeysAndKeepsTheOthers) {
    // The keys are out of order and there is a comment line. Saving writes the file anew from the
    // seven values, so the result has the fixed key order and the comment is gone, while the five
    // keys not named keep their values.
    sb.write("/opt/osmira/config/syscfg.cfg",
             "# written by hand\nwanphy=3\nprimarywan=1\nsecondarywan=2\nsecActivewan=1\nqosEnable=1\nipv6Ena=1\nwanlteEna=1\n");
    Outcome r = ctl({"config", "set", "qosEnable=0", "wanphy=-7"});
    EXPECT_EQ(r.status, 0) << r.err;
    const char *expected =
        "primarywan=1\nsecondarywan=2\nsecActivewan=1\nqosEnable=0\nipv6Ena=1\nwanlteEna=1\nwanphy=-7\n";
    EXPECT_EQ(sb.read("/opt/osmira/config/syscfg.cfg"), expected);
    // Without a key, get prints all seven in the same form and order as the saved file, so one
    // expected text serves for both.
    r = ctl({"config", "get"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// Every get and show, plain and as JSON, against what was recorded.
TEST_F(DornctlTest, GetAndShowPrintWhatIsRecordedPlainAndAsJson) {
    // The files are written directly and not through dornctl, so a mistake in set cannot hide one
    // in get or show. The -2 covers signed values, and the odd text covers a state that is not a
    // number and needs quotes and escapes in JSON.
    sb.write("/opt/osmira/config/syscfg.cfg",
             "primarywan=1\nsecondarywan=-2\nsecActivewan=0\nqosEnable=1\nipv6Ena=0\nwanlteEna=1\nwanphy=3\n");
    sb.write("/tmp/interfaces.txt", "VDSL1=2\nWIFI2=odd \"text\"\nINTERNET=1\n");
    sb.write("/sys/class/leds/dect_led/trigger", "none [timer] netdev\n");
    sb.write("/sys/class/leds/dect_led/brightness", "255\n");
    sb.write("/sys/class/leds/dect_led/delay_on", "250\n");
    sb.write("/sys/class/leds/dect_led/delay_off", "750\n");
    struct Case {
        Args args;
        // The whole output, not a part of it: numbers appear in JSON without quotes, text with
        // them. max_brightness was not written above and shows the sandbox's own value.
        const char *out;
    } cases[] = {
        {{"config", "get", "wanphy"}, "3\n"},
        {{"config", "get", "secondarywan", "--json"}, "{\"secondarywan\":-2}\n"},
        {{"config", "get", "--json"},
         "{\"primarywan\":1,\"secondarywan\":-2,\"secActivewan\":0,\"qosEnable\":1,\"ipv6Ena\":0,\"wanlteEna\":1,"
         "\"wanphy\":3}\n"},
        {{"state", "get", "vdsl1", "--json"}, "{\"VDSL1\":2}\n"},
        {{"state", "get", "WIFI2", "--json"}, "{\"WIFI2\":\"odd \\\"text\\\"\"}\n"},
        {{"led", "show", "dect_led"}, "trigger=timer\nbrightness=255\nmax_brightness=255\ndelay_on=250\ndelay_off=750\n"},
        {{"led", "show", "8", "--json"},
         "{\"trigger\":\"timer\",\"brightness\":255,\"max_brightness\":255,\"delay_on\":250,\"delay_off\":750}\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("dornctl" + show(c.args));
        const Outcome r = ctl(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // state show: every interface with a value, in the order of the names.
    std::string plain, json;
    const struct {
        const char *name, *plain, *json;
    } recorded[] = {{"VDSL1", "2", "2"}, {"WIFI2", "odd \"text\"", "\"odd \\\"text\\\"\""}, {"INTERNET", "1", "1"}};
    // The expected text follows the library's name table, so this test does not fix an order of
    // its own: the three records above may stand in any order.
    for (unsigned i = 0; i < DORN_IF_COUNT; ++i)
        for (const auto &rec : recorded)
            if (std::string(caIfName[i]) == rec.name) {
                plain += std::string(rec.name) + "=" + rec.plain + "\n";
                // The first entry opens the object with "{" and later ones begin with ",". The
                // closing brace is added only at the comparison.
                json += std::string(json.empty() ? "{" : ",") + "\"" + rec.name + "\":" + rec.json;
            }
    Outcome r = ctl({"state", "show"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain);
    r = ctl({"state", "show", "--json"});
    EXPECT_EQ(r.out, json + "}\n");
    // With no registry file, show prints an empty list and succeeds. This differs from "state
    // get", which fails when the one interface it was asked for has no value.
    sb.remove("/tmp/interfaces.txt");
    r = ctl({"state", "show", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{}\n");
    r = ctl({"state", "show"});
    EXPECT_EQ(r.out, "");
    // An LED without its directory has nothing to show.
    sb.remove("/sys/class/leds/dect_led");
    r = ctl({"led", "show", "dect_led"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/sys/class/leds/dect_led cannot be read: No such file or directory"), std::string::npos)
        << r.err;
}

TEST_F(DornctlTest, ConfigSetWithoutAFileWritesZerosForUnnamedKeys) {
    // A missing file is no error for set, although "config get" fails on it: keys not named start
    // at 0. The value 0x10 is read as hexadecimal and saved in decimal, as 16.
    const Outcome r = ctl({"config", "set", "primarywan=0x10", "ipv6Ena=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("/opt/osmira/config/syscfg.cfg"),
              "primarywan=16\nsecondarywan=0\nsecActivewan=0\nqosEnable=0\nipv6Ena=1\nwanlteEna=0\nwanphy=0\n");
}

TEST_F(DornctlTest, ConfigSetLeavesAnUnreadableFileAlone) {
    const std::string before = "primarywan=5\nwanphy=9\n";
    sb.write("/opt/osmira/config/syscfg.cfg", before);
    // Errno 13 is "permission denied": the file exists but cannot be read. Were it treated like a
    // missing one, the keys not named would be saved as 0 and the 5 and the 9 lost.
    sb.set("fault.open./opt/osmira/config/syscfg.cfg", "13");
    const Outcome r = ctl({"config", "set", "qosEnable=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists but cannot be read; nothing written"), std::string::npos) << r.err;
    sb.unset("fault.open./opt/osmira/config/syscfg.cfg");
    EXPECT_EQ(sb.read("/opt/osmira/config/syscfg.cfg"), before);
}

// ---------------------------------------------------------------- offload engine

TEST_F(DornctlTest, OflInitSendsTheFourRequestsWithTheBringUpRecordByDefault) {
    const Outcome r = ctl({"ofl", "init"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto io = sb.ioctls();
    // The order matters: the driver is asked for its maxima before the start record is sent,
    // because the record's table sizes come from that answer.
    ASSERT_EQ(io.size(), 4u);
    EXPECT_EQ(io[0].request, kGetMax);
    EXPECT_EQ(io[1].request, kInit);
    EXPECT_EQ(io[2].request, kEnable);
    EXPECT_EQ(io[3].request, kVlan);
    const std::string &init = io[1].bytes;
    // A fatal check, as init[2108] below reads the string without a bounds check and word() would
    // answer 0 for a record that is too short.
    ASSERT_EQ(init.size(), 2112u);
    // word() gives a signed value, for which 0xC0000000 would be -1073741824; the cast allows a
    // comparison with the bit pattern.
    EXPECT_EQ(static_cast<uint32_t>(word(init, 0)), 0xC0000000u);
    EXPECT_EQ(static_cast<uint32_t>(word(init, 4)), 0xC0000000u);
    EXPECT_EQ(word(init, 2072), 4096);  // the driver's maxima (sandbox default)
    EXPECT_EQ(word(init, 2076), 2048);
    EXPECT_EQ(word(init, 2080), 512);
    EXPECT_EQ(word(init, 2084), 1024);
    // The words at 2088 and 2100 and the byte at 2108 are what --min-hits, --mtu and --mib set, as
    // the next test shows. Here they hold the defaults 10, 1500 and 0.
    EXPECT_EQ(word(init, 2088), 10);
    EXPECT_EQ(word(init, 2100), 1500);
    EXPECT_EQ(init[2108], 0);
}

TEST_F(DornctlTest, OflInitOptionsFillTheStartRecord) {
    // Every value differs from the default checked in the test before, so an option that is
    // ignored or lands in the wrong field shows up. --wan 0 must arrive as 0 and not be taken for
    // "not given", which would put the driver's 2048 there. --mcast -2 must arrive unchanged.
    const Outcome r = ctl({"ofl", "init", "--min-hits", "3", "--lan", "100", "--wan", "0", "--mcast", "-2", "--br", "7",
                       "--mtu", "1492", "--mib", "2", "--high-flags", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto io = sb.ioctls();
    // The driver's maxima are asked for even though all four sizes were given, so the number of
    // requests stays the same.
    ASSERT_EQ(io.size(), 4u);
    const std::string &init = io[1].bytes;
    // The single option --high-flags fills both words, at offsets 0 and 4.
    EXPECT_EQ(word(init, 0), 0);
    EXPECT_EQ(word(init, 4), 0);
    EXPECT_EQ(word(init, 2072), 100);
    EXPECT_EQ(word(init, 2076), 0);
    EXPECT_EQ(word(init, 2080), -2);
    EXPECT_EQ(word(init, 2084), 7);
    EXPECT_EQ(word(init, 2088), 3);
    EXPECT_EQ(word(init, 2100), 1492);
    EXPECT_EQ(init[2108], 2);
}

TEST_F(DornctlTest, OflInterfaceBridgeAndEnableCommandsSendOneRequestEach) {
    // Gives the interface a port number in the sandbox. The number 3 reaches standard output
    // through the driver's answer, so it has to be set before the portid command runs.
    sb.set("ofl.portid.eth0_2", "3");
    Outcome r = ctl({"ofl", "attach", "ptm0", "--second", "eth0_2", "--wan"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = ctl({"ofl", "detach", "eth0_1"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = ctl({"ofl", "portid", "eth0_2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");
    r = ctl({"ofl", "bridge", "disable"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = ctl({"ofl", "enable", "--lan", "1", "--wan", "0", "--flags", "0x80000001"});
    EXPECT_EQ(r.status, 0) << r.err;

    const auto io = sb.ioctls();
    // Five separate dornctl processes ran, and the sandbox's log holds the requests of all of them
    // in order: one each, with no extra request to start or query the engine.
    ASSERT_EQ(io.size(), 5u);
    EXPECT_EQ(io[0].request, kAddWan);
    // Building the string from c_str() stops at the first NUL, so only the name is compared and
    // not the rest of its field. Names have at most 15 characters, which with the NUL fills the 16
    // bytes before the next word.
    EXPECT_EQ(std::string(io[0].bytes.c_str()), "ptm0");
    EXPECT_EQ(word(io[0].bytes, 16), 1);
    EXPECT_EQ(std::string(io[0].bytes.c_str() + 44), "eth0_2");
    // Without --wan, detach uses the LAN request; the attach above had --wan and used the WAN one.
    EXPECT_EQ(io[1].request, kDelLan);
    EXPECT_EQ(std::string(io[1].bytes.c_str()), "eth0_1");
    EXPECT_EQ(io[1].bytes[40], 1);
    EXPECT_EQ(io[2].request, kPortId);
    EXPECT_EQ(io[3].request, kBridge);
    EXPECT_EQ(word(io[3].bytes, 0), 0);
    EXPECT_EQ(io[4].request, kEnable);
    EXPECT_EQ(word(io[4].bytes, 0), 1);
    EXPECT_EQ(word(io[4].bytes, 4), 0);
    // The highest bit is set, so the value does not fit a signed word. --flags accepts numbers up
    // to 4294967295, and the bits must arrive unchanged.
    EXPECT_EQ(static_cast<uint32_t>(word(io[4].bytes, 8)), 0x80000001u);
}

// ---------------------------------------------------------------- modules, line, WAN, platform, counters

TEST_F(DornctlTest, ModuleLoadCheckExistsAndUnload) {
    // One name is given plainly and one with ".ko". insmod gets both as typed, but the list of
    // loaded modules has them without the suffix, and "module check" finds the second one with the
    // suffix.
    Outcome r = ctl({"module", "load", "kvostat_noIRQ", "kvoevent_collect.ko", "--options", "debug=1 x=2"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto ins = sb.events("insmod");
    ASSERT_EQ(ins.size(), 2u);
    EXPECT_EQ(ins[0].fields.at(0), "kvostat_noIRQ");
    EXPECT_EQ(ins[0].fields.at(1), "debug=1 x=2");
    EXPECT_EQ(ins[1].fields.at(0), "kvoevent_collect.ko");
    EXPECT_EQ(sb.loaded_modules(), (std::vector<std::string>{"kvostat_noIRQ", "kvoevent_collect"}));

    r = ctl({"module", "check", "kvoevent_collect.ko"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "loaded\n");
    // For check and exists the exit status is the answer: 0 for yes, 1 for no. Unlike a failed
    // operation, a "no" still prints its word on standard output.
    r = ctl({"module", "check", "l2nat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "not loaded\n");
    // l2nat was reported as not loaded just before; "exists" asks whether the module is there to
    // be loaded, so it can say yes at the same time.
    r = ctl({"module", "exists", "l2nat.ko"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "present\n");
    r = ctl({"module", "exists", "nosuch"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "not present\n");

    // Both are named in the order they were loaded. Taking them out in reverse lets the same list
    // serve for load and unload even where a later module uses an earlier one.
    r = ctl({"module", "unload", "kvostat_noIRQ", "kvoevent_collect"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rm = sb.events("rmmod");
    ASSERT_EQ(rm.size(), 2u);
    EXPECT_EQ(rm[0].fields.at(0), "kvoevent_collect");  // last named first
    EXPECT_TRUE(sb.loaded_modules().empty());
}

TEST_F(DornctlTest, LineLoadRunsTheLibrarysTwoCommandsAndWanSwitchOnlyLogs) {
    Outcome r = ctl({"line", "load", "ptm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.commands(), (std::vector<std::string>{"insmod /lib/modules/*/xdsl_tc.ko",
                                                       "echo load ptm 0 > /proc/driver/osm_xdsl/tc_switch"}));
    // Forgets the two commands of the load, so that the check for no commands at the end covers
    // exactly the unload and the switch.
    sb.clear_events();
    r = ctl({"line", "unload", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The -v is needed, since without it the library's messages are not logged and there would be
    // nothing to find. The "-1" has to be taken as the MODE and not as an option.
    r = ctl({"-v", "wan", "switch", "-1"});
    EXPECT_EQ(r.status, 0) << r.err;
    bool logged = false;
    for (const auto &l : sb.syslog()) logged = logged || l.text.find("new wan mode = -1") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(sb.commands().empty());
}

TEST_F(DornctlTest, PlatformPrintsCodeAndName) {
    Outcome r = ctl({"platform"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 VARNOK\n");
    // A processor the library does not know is an answer, code 0 with exit status 0. Only a
    // /proc/cpuinfo that cannot be opened counts as a failure, as the failure table has it.
    sb.write("/proc/cpuinfo", "system type : something else\n");
    r = ctl({"platform"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 unknown\n");
}

TEST_F(DornctlTest, StatsInitGetAndUninit) {
    // This has to come first: it makes /dev/kvoevent available, and without that device "stats
    // get" fails with status 2.
    Outcome r = ctl({"stats", "init"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sb.exists("/dev/kvoevent"));
    // With counters of 0x1000 + offset, the output shows where each was read: 4120 is 4096 + 24.
    // The six come from offsets 24, 32, 72, 80, 120 and 128, that is a pair from each of three
    // blocks 48 bytes apart. A shifted or swapped field would change a number.
    r = ctl({"stats", "get", "2", "--param", "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Sandbox counters: the one at record offset o holds 0x1000 + o.
    EXPECT_EQ(r.out, "4120 4128 4168 4176 4216 4224\n");
    // Taken before the JSON run, so it holds the request of the plain run alone and shows that one
    // get makes one request.
    auto io = sb.ioctls();
    ASSERT_EQ(io.size(), 1u);
    r = ctl({"stats", "get", "2", "--param", "7", "--json"});
    EXPECT_EQ(r.out, "[4120,4128,4168,4176,4216,4224]\n");
    io.resize(1);
    EXPECT_EQ(word(io[0].bytes, 0), 7);
    EXPECT_EQ(word(io[0].bytes, 4), 1);
    r = ctl({"stats", "uninit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sb.loaded_modules().empty());
}

TEST_F(DornctlTest, InitBringsThePlatformUpAndUninitTakesTheModulesAway) {
    Outcome r = ctl({"init"});
    // The list below is compared in order, so it fixes the load sequence as well as the set of
    // modules.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.loaded_modules(),
              (std::vector<std::string>{"osm_eth_drv", "osm_pae_hal", "osm_tmu_hal", "osm_mpe_hal", "osm_dpath_datapath",
                                        "wdp_datapath", "wdp_mode0", "ofl_api", "ofl_api_proc", "ofl_swstack",
                                        "ofl_swaccel", "osm_wlink", "wlink_rxfw", "ofl_api_tmplbuf", "l2nat"}));
    // The bring-up makes as many requests as "ofl init" does by itself.
    EXPECT_EQ(sb.ioctls().size(), 4u);
    const auto cmds = sb.commands();
    // Must be a fatal check, since front() on an empty vector is undefined.
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.front(), "ip link set name eth0_4_temp eth0_4");
    r = ctl({"uninit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sb.loaded_modules().empty());
}

// ---------------------------------------------------------------- logging

TEST_F(DornctlTest, LibraryLogLinesOnlyWhenAskedAndNeverOnStandardOutput) {
    sb.set("ofl.portid.eth0_2", "3");
    // Without a logging option the library stays silent everywhere: only the result is printed and
    // the system log has no entry.
    Outcome r = ctl({"ofl", "portid", "eth0_2"});
    EXPECT_EQ(r.out, "3\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sb.syslog().empty());

    // -v: every message to the system log (under the simulator: captured,
    // not passed on to standard error), none among the results.
    r = ctl({"ofl", "portid", "eth0_2", "-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3\n");
    EXPECT_EQ(r.err, "");
    // Looks for a line of exactly this priority (7 is debug) that contains the text. The log is
    // read afresh at each call, so a clear_events() between two runs keeps a line of the first
    // from satisfying a check on the second.
    const auto has_line = [this](int priority, const char *text) {
        for (const auto &l : sb.syslog())
            if (l.priority == priority && l.text.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has_line(7, "system_dorn{Varnok_PortIdGet, "));
    EXPECT_TRUE(has_line(7, "Interface = eth0_2; PortId=3"));
    sb.clear_events();

    // Explicit settings win over -v, before or after it.
    r = ctl({"--log-type=1", "ofl", "portid", "eth0_2", "-v"});
    EXPECT_EQ(r.out, "3\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has_line(7, "Interface = eth0_2; PortId=3"));
    sb.clear_events();
    // Level 6 leaves out the debug lines, which have priority 7, although -v alone would let them
    // through.
    r = ctl({"-v", "ofl", "portid", "eth0_2", "--log-level", "6"});
    EXPECT_EQ(r.out, "3\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sb.syslog().empty());
    // The console bit asked for: the library writes where it writes, before the result.
    r = ctl({"ofl", "portid", "eth0_2", "--log-level", "7", "--log-type", "2"});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("[DEBUG] system_dorn{Varnok_PortIdGet, "), std::string::npos) << r.out;
    // The log text comes first and the result must be the last line. The size is tested before
    // compare, which would throw if the position size - 2 lay outside the string.
    EXPECT_TRUE(r.out.size() > 2 && r.out.compare(r.out.size() - 2, 2, "3\n") == 0) << r.out;
    EXPECT_TRUE(sb.syslog().empty());
}

TEST_F(DornctlTest, LogCommandReportsTheNewSettingsOnTheConsoleOfItsOwnProcess) {
    // The report is itself a message of level 6, so the new level just lets it through, and type 2
    // sends it to standard output. A lower level would leave nothing to check.
    const Outcome r = ctl({"log", "6", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("[INFO] system_dorn{dorn_syslogset, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("new loglevel = 6 ; new logtype = 2"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- help

TEST_F(DornctlTest, EveryCommandHasHelpWithAnExample) {
    const char *commands[] = {
        "init", "uninit", "platform", "led list", "led set", "state list", "state set", "state get", "config get",
        "config set", "ofl init", "ofl uninit", "ofl enable", "ofl attach", "ofl detach", "ofl portid", "ofl bridge",
        "module check", "module exists", "module load", "module unload", "line load", "line unload", "wan switch",
        "stats init", "stats get", "stats uninit", "log",
    };
    const Outcome all = ctl({"--help"});
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.out.find("Exit status: 0 success; 1 the operation failed"), std::string::npos);
    for (const char *c : commands) {
        SCOPED_TRACE(c);
        // The newline and two spaces in front and the space behind tie the name to the start of a
        // line in the list; otherwise "init" would also be found inside "uninit".
        EXPECT_NE(all.out.find(std::string("\n  ") + c + " "), std::string::npos);
        Args args = split(c, ' ');
        args.push_back("--help");
        const Outcome r = ctl(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(std::string("Usage: dornctl ") + c, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(std::string("Example:\n  dornctl ")), std::string::npos) << r.out;
        // "help led set" and "led set --help" are two ways to the same text, so their outputs are
        // compared with each other.
        Args help = split(c, ' ');
        help.insert(help.begin(), "help");
        EXPECT_EQ(ctl(help).out, r.out);
    }
    EXPECT_TRUE(changes().empty());
}

// dornctl(1) describes every command of the command list and every option
// of each, as the help names them.
TEST_F(DornctlTest, ManPageNamesEveryCommandAndOption) {
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind('/'));
    std::string man = dorntest::read_file(dir + "/../tools/dornctl/dornctl.1");
    ASSERT_FALSE(man.empty());
    // As the page is written: "\-" for every dash.
    const auto roff = [](std::string t) {
        // Puts a backslash before each dash: "--lan" becomes "\-\-lan". The insertion moves the
        // dash to at + 1, so the search goes on at at + 2; from at + 1 it would find the same dash
        // again and not end.
        for (size_t at = t.find('-'); at != std::string::npos; at = t.find('-', at + 2)) t.insert(at, "\\");
        return t;
    };
    const Outcome list = ctl({"--help"});
    // The command list runs from its heading to the next blank line. The 10 used below is the
    // length of "Commands:\n".
    const size_t from = list.out.find("Commands:\n"), to = list.out.find("\n\n", from);
    ASSERT_NE(from, std::string::npos);
    std::istringstream lines(list.out.substr(from + 10, to - from - 10));
    size_t seen = 0;
    for (std::string line; std::getline(lines, line);) {
        // A line has two spaces, then the command with its arguments in a column of 43 characters,
        // then the description. The padding is trimmed next, as the page has the command on a line
        // of its own without trailing spaces.
        std::string head = line.substr(2, 43);
        head.erase(head.find_last_not_of(' ') + 1);
        EXPECT_NE(man.find(".B " + roff(head) + "\n"), std::string::npos) << head;
        ++seen;
        // The command's words: up to the first argument.
        Args words;
        std::istringstream ws(head);
        // Command words are in lower case, while arguments are in capitals or start with a sign
        // such as '-' or '['. For "led set LED TRIGGER" this collects {"led", "set"}. The cast is
        // there because islower is undefined for negative char values.
        for (std::string w; ws >> w && std::islower(static_cast<unsigned char>(w[0]));) words.push_back(w);
        words.push_back("--help");
        const Outcome help = ctl(words);
        const size_t opts = help.out.find("\nOptions:\n");
        if (opts == std::string::npos) continue;
        // Takes the lines after the heading, which is 10 characters long, up to the next blank
        // line. If the options end the text, find gives npos and substr takes all that is left.
        std::istringstream os(help.out.substr(opts + 10, help.out.find("\n\n", opts + 1) - opts - 10));
        for (std::string o; std::getline(os, o);) {
            // The option's name reaches from the third character to the next space: "  --lan N"
            // gives "--lan".
            const std::string name = o.substr(2, o.find(' ', 2) - 2);
            EXPECT_NE(man.find(roff(name)), std::string::npos) << head << ": " << name;
        }
    }
    // Guards the loop itself: if the list changed its form and few lines were recognised, the
    // checks above would pass for lack of anything to compare.
    EXPECT_GT(seen, 25u);
}

TEST_F(DornctlTest, FamilyHelpAndTheLogCommandsNote) {
    // The help of a command group lists the commands of that group only, so "led set" must not
    // appear in it.
    Outcome r = ctl({"ofl", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ofl attach IFNAME"), std::string::npos);
    EXPECT_EQ(r.out.find("led set"), std::string::npos);
    r = ctl({"log", "-h"});
    EXPECT_NE(r.out.find("they end when this dornctl\nexits"), std::string::npos) << r.out;
}

TEST_F(DornctlTest, BothToolsPrintTheLibraryVersion) {
    const std::string version = std::to_string(SYSDORN_VERSION_MAJOR) + "." + std::to_string(SYSDORN_VERSION_MINOR) +
                                "." + std::to_string(SYSDORN_VERSION_PATCH);
    // The three numbers and the string are separate definitions in the header; this fails when
    // only one of them was raised.
    EXPECT_EQ(version, SYSDORN_VERSION_STRING);
    // All three programs run while this array is being built, so the check for no changes at the
    // end covers them all. The second case shows that -v adds nothing to the version line.
    const struct {
        Outcome r;
        const char *name;
    } cases[] = {{ctl({"--version"}), "dornctl"}, {ctl({"-v", "--version"}), "dornctl"}, {ofl({"--version"}), "oflcmd"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.r.status, 0);
        EXPECT_EQ(c.r.out, std::string(c.name) + " " + version + "\n");
        EXPECT_EQ(c.r.err, "");
    }
    EXPECT_TRUE(changes().empty());
}

// ---------------------------------------------------------------- oflcmd

TEST_F(DornctlTest, OflcmdInitStartsTheEngineLikeTheBringUp) {
    Outcome r = ofl({"init"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto io = sb.ioctls();
    ASSERT_EQ(io.size(), 4u);
    EXPECT_EQ(io[0].request, kGetMax);
    EXPECT_EQ(io[1].request, kInit);
    EXPECT_EQ(io[2].request, kEnable);
    EXPECT_EQ(io[3].request, kVlan);
    // The same record as dornctl's defaults, which are the bring-up's.
    sb.clear_events();
    // The two start records are compared as a whole, byte for byte, so a difference at an offset
    // no other test looks at is found too. `io` is a copy, which clearing the log does not touch.
    r = ctl({"ofl", "init"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto again = sb.ioctls();
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[1].bytes, io[1].bytes);
}

TEST_F(DornctlTest, OflcmdFailureAndUsage) {
    // The device stays away for the whole test. The usage errors below must still give 2 and not
    // 1, which shows that the arguments are checked before the device is opened.
    sb.remove("/dev/qel_ofl");
    Outcome r = ofl({"init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("oflcmd init: failed, status -233"), std::string::npos) << r.err;

    const UsageCase cases[] = {
        {{}, "a command is needed: init"},
        {{"start"}, "unknown command (accepted: init): 'start'"},
        {{"init", "now"}, "init takes no argument, got 'now'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("oflcmd" + show(c.args));
        r = ofl(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    r = ofl({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Example:\n  oflcmd init\n"), std::string::npos);
    // Covers the whole test: neither the failed init, nor the usage errors, nor the help got a
    // request through to the driver.
    EXPECT_TRUE(sb.ioctls().empty());
}

}  // namespace
