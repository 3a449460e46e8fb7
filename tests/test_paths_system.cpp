// The library on the real gateway paths, without the simulator: a private
// mount namespace puts empty file systems over /opt, /tmp, /dev and
// /sys/class, and a datagram socket at /dev/log stands in for the system
// logger. Root only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "sysdorn.h"
#include "drivers.h"
#include "system_support.h"

namespace {

using dorntest::sys::Report;
using dorntest::sys::slurp;
using dorntest::sys::temporaries;
using dorntest::sys::kMount;
using dorntest::sys::kPrivate;
using dorntest::sys::kUnshare;

enum Step { kSocket = dorntest::sys::kOwnSteps };

const char *step_text(int code) { return dorntest::sys::step_text(code, "a datagram socket at /dev/log"); }

bool exists(const char *path) { return access(path, F_OK) == 0; }

int exercise(const Report &r) {
    alarm(30);  // a logger that stops taking lines must not hang the suite
    if (unshare(CLONE_NEWNS) != 0) return kUnshare;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kPrivate;
    for (const char *dir : {"/opt", "/dev", "/sys/class"})
        if (!dorntest::sys::mount_tmpfs(dir, "size=4m", "mode=0755")) return kMount;
    // As on a gateway: /tmp is everyone's, /run root's (and no other test's).
    if (!dorntest::sys::mount_tmpfs("/tmp", "size=4m", "mode=1777") || !dorntest::sys::mount_tmpfs("/run", "size=1m", "mode=0755"))
        return kMount;
    for (const char *dir : {"/opt/osmira", "/opt/osmira/config", "/opt/osmira/etc", "/sys/class/leds",
                            "/sys/class/leds/internet_led"})
        (void)mkdir(dir, 0755);
    for (const char *attr : {"trigger", "brightness", "delay_on", "delay_off"}) {
        const std::string path = std::string("/sys/class/leds/internet_led/") + attr;
        close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }

    const int logger = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    if (logger < 0 || bind(logger, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return kSocket;
    closelog();  // the next syslog connects to this /dev/log

    // The logger's queue holds few datagrams and is read at the end, so only
    // the initial settings' critical and error lines are sent until then.
    unsystem_dornLogType = DORN_LOGTYPE_SYSLOG;

    SysCfg_t cfg {1, 2, 0, 1, 1, 0, 3};
    r.put("SysSet", SysSet(&cfg));
    r.put("syscfg", slurp("/opt/osmira/config/syscfg.cfg"));
    r.put("syscfg.tmp", temporaries("/opt/osmira/config/syscfg.cfg").empty() ? "gone" : "left");
    SysCfg_t back {};
    r.put("SysGet", SysGet(&back));
    r.put("roundtrip", memcmp(&back, &cfg, sizeof cfg) == 0 ? "same" : "differs");

    r.put("SetState", DORN_InterfaceSetState(1, 1, nullptr));
    r.put("SetState2", DORN_InterfaceSetState(12, 1, nullptr));
    r.put("registry", slurp("/tmp/interfaces.txt"));
    r.put("registry.tmp", temporaries("/tmp/interfaces.txt").empty() ? "gone" : "left");
    r.put("registry.lock", exists("/tmp/interfaces.txt.lock")                 ? "in /tmp"
                           : dorntest::sys::entries("/run/sysdorn").size() == 1 ? "kept in /run/sysdorn"
                                                                               : "missing");
    const char *value = dorn_getIfData("/tmp/interfaces.txt", "LAN");
    r.put("getIfData", value != nullptr ? value : "(null)");

    LEDAttr_cfg_t led {};
    led.timer.nBrightness = 255;
    led.timer.nDelayOn = 250;
    led.timer.nDelayOff = 125;
    r.put("LED", DORN_LEDSetAttribute(5, LED_TRIGGER_TIMER, &led));
    for (const char *attr : {"trigger", "brightness", "delay_on", "delay_off"})
        r.put(std::string("led.") + attr, slurp((std::string("/sys/class/leds/internet_led/") + attr).c_str()));

    unsigned char exit_buf[64] = {};
    unsystem_dornLogLevel = 7;
    r.put("OFL_IOCTL", OFL_IOCTL(OFL_CMD_EXIT, exit_buf));

    // Every datagram the library's log lines became.
    std::string log;
    char dgram[2048];
    for (ssize_t n; (n = recv(logger, dgram, sizeof dgram, 0)) > 0;) log.append(dgram, static_cast<size_t>(n)).append("\x1e");
    r.put("log", log);
    return 0;
}

TEST(PathsSystem, LibraryOnTheRealGatewayPaths) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: mounts file systems in a private mount namespace";
    auto child = dorntest::sys::run_child(exercise);
    ASSERT_TRUE(child.exited) << "child died with signal " << child.status << " after:\n" << child.text;
    if (const char *step = step_text(child.status)) GTEST_SKIP() << "this machine does not allow " << step;
    ASSERT_EQ(child.status, 0);
    auto &seen = child.seen;
    EXPECT_EQ(seen["SysSet"], "0");
    EXPECT_EQ(seen["syscfg"],
              "primarywan=1\\nsecondarywan=2\\nsecActivewan=0\\nqosEnable=1\\nipv6Ena=1\\nwanlteEna=0\\nwanphy=3\\n");
    EXPECT_EQ(seen["syscfg.tmp"], "gone");
    EXPECT_EQ(seen["SysGet"], "0");
    EXPECT_EQ(seen["roundtrip"], "same");
    EXPECT_EQ(seen["SetState"], "0");  // LAN drives no LED
    EXPECT_EQ(seen["SetState2"], "-1");  // VDSL1's LED is absent here; the state is still recorded
    EXPECT_EQ(seen["registry"], "LAN=1\\nVDSL1=1\\n");
    EXPECT_EQ(seen["registry.tmp"], "gone");
    EXPECT_EQ(seen["registry.lock"], "kept in /run/sysdorn");
    EXPECT_EQ(seen["getIfData"], "1\\n");
    EXPECT_EQ(seen["LED"], "0");
    EXPECT_EQ(seen["led.trigger"], "timer");
    EXPECT_EQ(seen["led.brightness"], "255");
    EXPECT_EQ(seen["led.delay_on"], "250");
    EXPECT_EQ(seen["led.delay_off"], "125");
    EXPECT_EQ(seen["OFL_IOCTL"], "-233");

    // The system logger gets each message as the library formats it, at the
    // message's own level in the default user facility (8 + 7 = 15).
    const std::string &log = seen["log"];
    const auto at = log.find("system_dorn{OFL_IOCTL, ");
    ASSERT_NE(at, std::string::npos) << log;
    const auto start = log.rfind('\x1e', at);
    const std::string dgram = log.substr(start == std::string::npos ? 0 : start + 1, log.find('\x1e', at) - (start == std::string::npos ? 0 : start + 1));
    EXPECT_EQ(dgram.rfind("<15>", 0), 0u) << dgram;
    EXPECT_NE(dgram.find("}:[/dev/qel_ofl] : open OFL device failed.\\n"), std::string::npos) << dgram;
    // VDSL1's LED is missing: the open failure reaches the logger at ERROR (8 + 3).
    EXPECT_NE(log.find("<11>"), std::string::npos) << log;
    EXPECT_NE(log.find(" Error while opening file :/sys/class/leds/broadband_led/trigger \\n"), std::string::npos) << log;
}

}  // namespace
