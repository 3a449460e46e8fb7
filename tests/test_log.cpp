// Logging: threshold and destination bits, dorn_syslogset, the console line,
// and the initialisation timing around OFLInit.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "drivers.h"
#include "vekt.h"

namespace {
std::function<void()> g_during_bringup;
}

// Runs a test's action in the middle of a bring-up (after the engine start,
// when the interface list is fetched), then hands over to the simulator.
extern "C" int vekt_getInterfaceList(VektIfList *list, int a, int b) {
    if (g_during_bringup) g_during_bringup();
    using Fn = int (*)(VektIfList *, int, int);
    static const auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "vekt_getInterfaceList"));
    return next(list, a, b);
}

namespace {

constexpr const char *kMarker = "/opt/osmira/etc/dorn_debug";

struct LogTest : dorntest::SandboxTest {
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // What `action` printed on standard output under the given log settings;
    // the settings are put back before anything is checked.
    std::string console_of(uint16_t level, uint16_t type, const std::function<void()> &action) {
        unsystem_dornLogLevel = level;
        unsystem_dornLogType = type;
        std::string out;
        {
            sim::StdoutCapture cap;
            action();
            out = cap.text();
        }
        unsystem_dornLogLevel = saved_level;
        unsystem_dornLogType = saved_type;
        return out;
    }

    // An engine start on `box` with the debug marker and a scripted clock, at
    // level 0 and no log type: the timing lines ignore both.
    void timed_init(sim::Sandbox &box, const char *clock) {
        box.write(kMarker, "");
        box.set("clock", clock);
        unsystem_dornLogLevel = 0;
        unsystem_dornLogType = 0;
        OFLInit_cfg_t cfg = {10, -1, -1, -1, -1, -1, 0, 1};
        EXPECT_EQ(OFLInit(&cfg), 0);
        unsystem_dornLogLevel = saved_level;
        unsystem_dornLogType = saved_type;
    }
};

// One message of each level the library uses, provoked through exported calls.
struct Provoke {
    int level;
    const char *tag;
    const char *text;  // the message after "system_dorn{func, line}:"
    std::function<void(sim::Sandbox &)> run;
};

const Provoke kProvoke[] = {
    {2, "CRITICAL", "open /proc/modules FAILED!\n",
     [](sim::Sandbox &sb) {
         sb.remove("/proc/modules");
         (void)check_loaded_modules("l2nat");
     }},
    {3, "ERROR", " Error while opening file :/sys/class/leds/nope/trigger \n",
     [](sim::Sandbox &) { (void)LED_SetAttribute("/sys/class/leds/nope/trigger", "timer"); }},
    {6, "INFO", "DORN ETH-module l2nat exists!!loading module.. \n",
     [](sim::Sandbox &) { (void)is_module_exists("l2nat"); }},
    {7, "DEBUG", "[/dev/qel_ofl] : open OFL device failed.\n",
     [](sim::Sandbox &sb) {
         sb.remove("/dev/qel_ofl");
         (void)OFL_IOCTL(OFL_CMD_EXIT, nullptr);
     }},
};

bool syslog_has(const std::vector<sim::SyslogLine> &lines, int prio, const std::string &text) {
    for (const auto &l : lines)
        if (l.priority == prio && l.text.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(LogTest, InitialSettingsAreLevelFiveSyslogOnly) {
    // Read before any test changes them: the values come from initialised data.
    EXPECT_EQ(saved_level, 5);
    EXPECT_EQ(saved_type, 1);
}

TEST_F(LogTest, LevelAndTypeMatrix) {
    const uint16_t levels[] = {0, 1, 5, 6, 7, 65535};
    const uint16_t types[] = {0, 1, 2, 3};
    for (uint16_t level : levels) {
        for (uint16_t type : types) {
            for (const auto &p : kProvoke) {
                SCOPED_TRACE("level " + std::to_string(level) + " type " + std::to_string(type) + " msg " + p.tag);
                sim::Sandbox fresh;
                const std::string out = console_of(level, type, [&] { p.run(fresh); });
                const bool passes = level >= p.level;
                const auto lines = fresh.syslog();
                EXPECT_EQ(syslog_has(lines, p.level, p.text), passes && (type & 1) != 0);
                EXPECT_EQ(lines.size(), passes && (type & 1) != 0 ? 1u : 0u);
                const bool on_console = out.find(std::string("[") + p.tag + "] ") != std::string::npos &&
                                        out.find(p.text) != std::string::npos;
                EXPECT_EQ(on_console, passes && (type & 2) != 0);
                if (!(passes && (type & 2) != 0)) {
                    EXPECT_EQ(out, "");
                }
            }
        }
    }
}

TEST_F(LogTest, SyslogsetStoresAndReportsOnlyFromLevelSix) {
    struct Case {
        uint16_t level, type;
        bool reported;
    } cases[] = {{5, 2, false}, {6, 2, true}, {7, 0, false}, {7, 3, true}, {1, 3, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.type));
        sb.clear_events();
        std::string out;
        {
            sim::StdoutCapture cap;
            EXPECT_EQ(dorn_syslogset(c.level, c.type), 0);
            out = cap.text();
        }
        EXPECT_EQ(unsystem_dornLogLevel, c.level);
        EXPECT_EQ(unsystem_dornLogType, c.type);
        const std::string text = "new loglevel = " + std::to_string(c.level) + " ; new logtype = " +
                                 std::to_string(c.type) + " \n";
        const bool to_console = c.reported && (c.type & 2);
        const bool to_syslog = c.reported && (c.type & 1);
        EXPECT_EQ(out.find("[INFO] system_dorn{dorn_syslogset, ") != std::string::npos, to_console) << out;
        EXPECT_EQ(out.find(text) != std::string::npos, to_console);
        EXPECT_EQ(syslog_has(sb.syslog(), 6, text), to_syslog);
        unsystem_dornLogLevel = saved_level;
        unsystem_dornLogType = saved_type;
    }
}

TEST_F(LogTest, ConsoleLineBytes) {
    // Colour, timestamp in angle brackets, tag, message, reset after the newline.
    struct Case {
        int index;
        const char *colour;
        const char *func;
    } cases[] = {{0, "\033[31m", "check_loaded_modules"},
                 {1, "\033[38;5;214m", "LED_SetAttribute"},
                 {2, "\033[0m", "is_module_exists"},
                 {3, "\033[0m", "OFL_IOCTL"}};
    for (const auto &c : cases) {
        const Provoke &p = kProvoke[c.index];
        SCOPED_TRACE(p.tag);
        sim::Sandbox fresh;
        fresh.set("clock", "1.000001");
        const std::string out = console_of(7, 2, [&] { p.run(fresh); });
        const std::string head = std::string(c.colour) + "<01-01-1970 00:00:01> [" + p.tag + "] system_dorn{" + c.func + ", ";
        ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
        const std::string rest = out.substr(head.size());
        const std::string tail = std::string("}:") + p.text + "\033[0m";
        std::smatch m;
        ASSERT_TRUE(std::regex_match(rest, m, std::regex("([0-9]+)([^]*)"))) << rest;
        EXPECT_EQ(m[2].str(), tail);
    }
}

// Text from outside the library (callers' paths, names and records) is
// logged with its control characters shown as '?': no forged second line, no
// terminal sequence. The message's own bytes stay as they are.
TEST_F(LogTest, ControlCharactersInOutsideTextAreShownAsQuestionMarks) {
    struct Case {
        const char *family;
        std::function<void()> run;
        int priority;
        std::string line;  // "FUNC:TEXT"
    } cases[] = {
        {"a path", [] { (void)LED_SetAttribute("/sys/class/leds/x\n<11>sshd[1]: Accepted password for root/trigger", "1"); },
         3, "LED_SetAttribute: Error while opening file :/sys/class/leds/x?<11>sshd[1]: Accepted password for root/trigger \n"},
        {"a registry path", [] { (void)dorn_getIfData("/nonexistent/reg\r\n\t\x7f", "LAN"); },
         3, "dorn_getIfData:file : /nonexistent/reg???? open failed\n"},
        {"a module name", [] { (void)is_module_exists("l2\033[2Jnat"); },
         3, "is_module_exists:DORN ETH-module l2?[2Jnat not exist!!\n"},
        {"a bridge state", [] { (void)Varnok_SetBridgeAcclState("on\033]0;owned\a"); },
         3, "Varnok_SetBridgeAcclState:Function called with unrecognized input value on?]0;owned?\n"},
        {"a device name", [] {
             OFLIntf_cfg_t cfg {};
             memcpy(cfg.caIntfName, "eth0\n\x01x", 7);
             (void)OFLIntfAdd(&cfg);
         },
         6, "OFLIntfAdd:ofl ioctl - add lanif eth0??x success \n"},
        {"a device name for an LED", [] {
             LEDAttr_cfg_t rec {};
             rec.netdev.unMode = 7;
             rec.netdev.nBrightness = -1;  // 0 would switch the trigger off before the name
             rec.netdev.nInterval = 100;
             snprintf(rec.netdev.caDeviceName, sizeof rec.netdev.caDeviceName, "%s", "ppp0\n<13>x");
             (void)DORN_LEDSetAttribute(5, LED_TRIGGER_NETDEV, &rec);
         },
         7, "LED_TriggerNetDev: Setting device name for LED: /sys/class/leds/internet_led to ppp0?<13>x \n"},
        {"nothing to escape", [] { (void)is_module_exists("l2 nat"); },
         3, "is_module_exists:DORN ETH-module l2 nat not exist!!\n"},
        // C1 controls (encoded, and as raw bytes outside UTF-8), bidirectional
        // overrides and isolates, line and paragraph separators; other UTF-8
        // and stray Latin-1 bytes stay.
        {"C1 controls", [] { (void)is_module_exists("a\xc2\x9b" "2Jb\x9b" "2Jc\xc2\x85" "d\x85"); },
         3, "is_module_exists:DORN ETH-module a?2Jb?2Jc?d? not exist!!\n"},
        {"bidirectional and separator characters",
         [] { (void)is_module_exists("x\xe2\x80\xaey\xe2\x81\xa6z\xe2\x81\xa9w\xe2\x80\xa8v\xe2\x80\xa9u\xe2\x80\xaa"); },
         3, "is_module_exists:DORN ETH-module x?y?z?w?v?u? not exist!!\n"},
        {"text that stays", [] { (void)is_module_exists("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe9\xff"); },
         3, "is_module_exists:DORN ETH-module caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe9\xff not exist!!\n"},
        {"a device name with a C1 control", [] {
             OFLIntf_cfg_t cfg {};
             memcpy(cfg.caIntfName, "eth0\xc2\x9b", 6);
             (void)OFLIntfAdd(&cfg);
         },
         6, "OFLIntfAdd:ofl ioctl - add lanif eth0? success \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.family);
        sim::Sandbox fresh;
        unsystem_dornLogLevel = 7;
        unsystem_dornLogType = DORN_LOGTYPE_SYSLOG;
        c.run();
        unsystem_dornLogLevel = saved_level;
        unsystem_dornLogType = saved_type;
        std::vector<std::string> seen;
        bool found = false;
        for (const auto &l : fresh.syslog()) {
            const std::string line = dorntest::strip_prefix(l.text);
            seen.push_back(std::to_string(l.priority) + " " + line);
            found = found || (l.priority == c.priority && line == c.line);
            // Only the format's final newline is left.
            EXPECT_EQ(l.text.find_first_of("\r\t\033\x7f"), std::string::npos) << l.text;
            EXPECT_EQ(l.text.find('\n'), l.text.size() - 1) << l.text;
        }
        EXPECT_TRUE(found) << ::testing::PrintToString(seen);
    }
}

// Threads logging to the console at once: every line arrives whole.
TEST_F(LogTest, ConsoleLinesOfThreadsNeverInterleave) {
    constexpr int kThreads = 4, kLines = 300;
    std::string out;
    {
        sim::StdoutCapture cap;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < kLines; ++i) (void)dorn_syslogset(7, 2);
            });
        for (auto &th : threads) th.join();
        out = cap.text();
    }
    unsystem_dornLogLevel = saved_level;
    unsystem_dornLogType = saved_type;
    const std::regex line("\033\\[0m<[^>]*> \\[INFO\\] system_dorn\\{dorn_syslogset, [0-9]+\\}:"
                          "new loglevel = 7 ; new logtype = 2 \n\033\\[0m");
    size_t whole = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) ++whole;
    EXPECT_EQ(whole, static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(std::regex_replace(out, line, ""), "");
}

// A message longer than the usual line (a caller's long path) arrives whole,
// escaped like any other.
TEST_F(LogTest, LongOutsideTextIsLoggedWhole) {
    const std::string path = "/sys/class/leds/" + std::string(3000, 'p') + "\n/trigger";
    unsystem_dornLogLevel = 7;
    unsystem_dornLogType = DORN_LOGTYPE_SYSLOG;
    (void)LED_SetAttribute(path.c_str(), "1");
    unsystem_dornLogLevel = saved_level;
    unsystem_dornLogType = saved_type;
    const auto lines = sb.syslog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 3);
    EXPECT_EQ(dorntest::strip_prefix(lines[0].text),
              "LED_SetAttribute: Error while opening file :/sys/class/leds/" + std::string(3000, 'p') + "?/trigger \n");
}

// On the console too: colour, head, the escaped message and the reset, byte for byte.
TEST_F(LogTest, ConsoleLineWithControlCharactersKeepsItsOwnCodes) {
    sb.set("clock", "1.000001");
    const std::string out = console_of(7, 2, [] { (void)is_module_exists("a\033[31mb\nc"); });
    const std::string head = "\033[38;5;214m<01-01-1970 00:00:01> [ERROR] system_dorn{is_module_exists, ";
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
    std::smatch m;
    const std::string rest = out.substr(head.size());
    ASSERT_TRUE(std::regex_match(rest, m, std::regex("([0-9]+)([^]*)"))) << rest;
    EXPECT_EQ(m[2].str(), "}:DORN ETH-module a?[31mb?c not exist!!\n\033[0m");
}

// The timing lines of OFLInit with a scripted clock: a start, the four
// requests (no clock reads at level 5 / syslog only), and an end.
struct TimingCase {
    const char *clock;
    const char *seconds;
};

TEST_F(LogTest, TimingReportsElapsedSeconds) {
    const TimingCase cases[] = {{"1.000001 2.999999", "1.999998"}, {"1.999999 3.000001", "1.000002"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clock);
        sim::Sandbox fresh;
        timed_init(fresh, c.clock);
        const auto lines = fresh.syslog();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].priority, 7);
        EXPECT_EQ(lines[0].text.rfind("DORN_INIT: DORN OFL init arguments: ", 0), 0u) << lines[0].text;
        EXPECT_EQ(lines[1].priority, 7);
        EXPECT_EQ(lines[1].text, std::string("DORN_INIT: OFLInit initialization completed in ") + c.seconds + " seconds\n");
        const auto marks = fresh.events("kelda");
        ASSERT_EQ(marks.size(), 2u);
        EXPECT_EQ(marks[0].fields[0], "init");
        EXPECT_EQ(marks[1].fields[0], "done");
        EXPECT_EQ(marks[0].fields[1], "dorn_common");
        EXPECT_EQ(marks[0].fields[2], "OFLInit");
    }
}

TEST_F(LogTest, NoMarkerNoTiming) {
    unsystem_dornLogLevel = 7;
    unsystem_dornLogType = 1;
    OFLInit_cfg_t cfg = {10, -1, -1, -1, -1, -1, 0, 1};
    EXPECT_EQ(OFLInit(&cfg), 0);
    unsystem_dornLogLevel = saved_level;
    unsystem_dornLogType = saved_type;
    EXPECT_TRUE(sb.events("kelda").empty());
    for (const auto &l : sb.syslog()) EXPECT_EQ(l.text.find("DORN_INIT"), std::string::npos) << l.text;
}

}  // namespace

namespace {

std::vector<std::string> texts(const std::vector<sim::SyslogLine> &lines) {
    std::vector<std::string> out;
    for (const auto &l : lines) {
        EXPECT_EQ(l.priority, 7) << l.text;
        out.push_back(l.text);
    }
    return out;
}

std::vector<std::string> marks(const sim::Sandbox &sb) {
    std::vector<std::string> out;
    for (const auto &e : sb.events("kelda")) out.push_back(e.fields[0] + " " + e.fields[1] + " " + e.fields[2]);
    return out;
}

// The marker is tested at the start and again at the end: a marker removed
// in between leaves only the start; one created in between gives only the
// end, measured from the zeroed start time.
TEST_F(LogTest, MarkerRemovedDuringBringUpLeavesOnlyTheStart) {
    sb.write(kMarker, "");
    unsystem_dornLogLevel = 0;
    unsystem_dornLogType = 0;
    g_during_bringup = [this] { sb.remove(kMarker); };
    EXPECT_EQ(dorn_sys_init(), 0);
    g_during_bringup = nullptr;
    unsystem_dornLogLevel = saved_level;
    unsystem_dornLogType = saved_type;
    const auto lines = texts(sb.syslog());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "DORN_INIT: DORN SYS init: no arguments needed");
    EXPECT_EQ(lines[1].rfind("DORN_INIT: DORN OFL init arguments: ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("DORN_INIT: OFLInit initialization completed in ", 0), 0u);
    EXPECT_EQ(marks(sb), (std::vector<std::string>{"init dorn_sys dorn_sys_init", "init dorn_common OFLInit",
                                                  "done dorn_common OFLInit"}));
}

TEST_F(LogTest, MarkerCreatedDuringBringUpGivesOnlyTheEnd) {
    sb.set("clock", "5.250000");
    unsystem_dornLogLevel = 0;
    unsystem_dornLogType = 0;
    g_during_bringup = [this] { sb.write(kMarker, ""); };
    EXPECT_EQ(dorn_sys_init(), 0);
    g_during_bringup = nullptr;
    unsystem_dornLogLevel = saved_level;
    unsystem_dornLogType = saved_type;
    EXPECT_EQ(texts(sb.syslog()),
              (std::vector<std::string>{"DORN_INIT: dorn_sys_init initialization completed in 5.250000 seconds\n"}));
    EXPECT_EQ(marks(sb), (std::vector<std::string>{"done dorn_sys dorn_sys_init"}));
}

}  // namespace

namespace {

// Time stamps past January 2038: the console line's date and a timed
// initialisation across the rollover of a signed 32-bit second count.
struct Past2038Case {
    const char *clock;
    const char *stamp;    // console line after the colour, through the tag
    const char *seconds;  // the timing line's figure
};

TEST_F(LogTest, TimeStampsPast2038) {
    if (sizeof(time_t) < 8) GTEST_SKIP() << "32-bit time_t in this build";
    const Past2038Case cases[] = {
        {"2147483647.500000 2147483649.250000", "<19-01-2038 03:14:07> [INFO]", "1.750000"},
        {"4102444800.000001 4102444801.000000", "<01-01-2100 00:00:00> [INFO]", "0.999999"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clock);
        sim::Sandbox fresh;
        fresh.set("clock", c.clock);
        const std::string out = console_of(7, 2, [] { (void)is_module_exists("l2nat"); });
        EXPECT_EQ(out.rfind(std::string("\033[0m") + c.stamp, 0), 0u) << out;

        sim::Sandbox timed;
        timed_init(timed, c.clock);
        const auto lines = timed.syslog();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].text, std::string("DORN_INIT: OFLInit initialization completed in ") + c.seconds + " seconds\n");
    }
}

}  // namespace
