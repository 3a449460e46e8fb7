// The cause of a failure: after a failed call errno holds the failing system
// call's error, and no log line written after it (every level, both
// destinations) changes it. A walk that goes on after a failure leaves the
// error of the failure it logged.
#include "support.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr const char *kRegistry = "/tmp/interfaces.txt";
constexpr const char *kConfig = "/opt/osmira/config/syscfg.cfg";

struct Case {
    const char *what;
    std::function<void(sim::Sandbox &)> setup;
    std::function<int()> call;
    bool (*status_ok)(int status);
    int expected_errno;
};

bool is_minus_one(int s) { return s == -1; }
bool is_not_zero(int s) { return s != 0; }
bool is_zero(int s) { return s == 0; }
bool is_no_device(int s) { return s == -233; }

std::string key(const char *kind, const std::string &path) { return std::string("fault.") + kind + "." + path; }

int timer_on(unsigned led) {
    LEDAttr_cfg_t rec;
    std::memset(&rec, 0, sizeof rec);
    rec.timer.nBrightness = -1;
    rec.timer.nDelayOn = 250;
    rec.timer.nDelayOff = 250;
    return DORN_LEDSetAttribute(led, LED_TRIGGER_TIMER, &rec);
}

SysCfg_t a_config() { return SysCfg_t{1, 2, 0, 1, 1, 0, 3}; }

struct ErrnoTest : dorntest::SandboxTest {
    // Runs the case on a gateway of its own with every message at every level
    // going to both destinations, errno cleared first; the errno the call left.
    int run(const Case &c, const std::function<void(const sim::Sandbox &)> &after = nullptr) {
        sim::Sandbox own;
        c.setup(own);
        unsystem_dornLogLevel = 0xffff;
        unsystem_dornLogType = 0xffff;  // every bit: both destinations
        sim::StdoutCapture console;
        errno = 0;
        const int status = c.call();
        const int err = errno;
        const std::string lines = console.text();
        EXPECT_TRUE(c.status_ok(status)) << c.what << ": status " << status;
        // The library did log after the failing call: the point of the check.
        EXPECT_FALSE(lines.empty()) << c.what;
        EXPECT_FALSE(own.syslog().empty()) << c.what;
        last_log = lines;
        if (after) after(own);
        return err;
    }
    std::string last_log;
};

// One table per family: a fixture that makes one system call fail, and the
// error the caller then finds in errno.
TEST_F(ErrnoTest, LedCallsLeaveTheFailingCallsError) {
    const Case cases[] = {
        {"LED_SetAttribute, write refused",
         [](sim::Sandbox &s) { s.set(key("write", "/sys/class/leds/dect_led/brightness"), "EIO"); },
         [] { return LED_SetAttribute("/sys/class/leds/dect_led/brightness", "0"); }, is_minus_one, EIO},
        {"LED_SetAttribute, no such attribute", [](sim::Sandbox &) {},
         [] { return LED_SetAttribute("/sys/class/leds/dect_led/delay_on", "1"); }, is_minus_one, ENOENT},
        {"DORN_LEDSetAttribute, LED without a directory",
         [](sim::Sandbox &s) { s.remove("/sys/class/leds/internet_led"); }, [] { return timer_on(5); },
         is_not_zero, ENOENT},
        {"DORN_LEDSetAttribute, trigger not registered", [](sim::Sandbox &s) { s.set("led.triggers", "netdev"); },
         [] { return timer_on(5); }, is_not_zero, EINVAL},
        {"LED_TriggerGeneric, trigger file cannot be opened",
         [](sim::Sandbox &s) { s.set(key("open", "/sys/class/leds/g2led0/trigger"), "EPERM"); },
         [] {
             LEDAttr_cfg_t rec;
             std::memset(&rec, 0, sizeof rec);
             rec.generic.nBrightness = -1;
             return LED_TriggerGeneric(9, "heartbeat", &rec);
         },
         is_not_zero, EPERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c), c.expected_errno) << std::strerror(c.expected_errno) << last_log;
    }
}

TEST_F(ErrnoTest, OffloadCallsLeaveTheFailingCallsError) {
    const Case cases[] = {
        {"OFL_IOCTL, request refused",
         [](sim::Sandbox &s) { s.set(dorntest::ioctl_result(0x80087028u), "-1"); },
         [] {
             uint32_t rec[2] = {1, 0};
             return OFL_IOCTL(0x80087028u, rec);
         },
         is_not_zero, EINVAL},
        {"OFL_IOCTL, no device", [](sim::Sandbox &s) { s.remove("/dev/qel_ofl"); },
         [] {
             uint32_t rec[2] = {1, 0};
             return OFL_IOCTL(0x80087028u, rec);
         },
         is_no_device, ENOENT},
        {"OFLEnHook, device cannot be opened", [](sim::Sandbox &s) { s.set(key("open", "/dev/qel_ofl"), "EACCES"); },
         [] {
             OFLEnable_t rec{};
             return OFLEnHook(&rec);
         },
         is_no_device, EACCES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c), c.expected_errno) << std::strerror(c.expected_errno) << last_log;
    }
}

TEST_F(ErrnoTest, ConfigurationCallsLeaveTheFailingCallsError) {
    const Case cases[] = {
        {"SysSet, the replacement cannot be renamed", [](sim::Sandbox &s) { s.set(key("rename", kConfig), "EXDEV"); },
         [] {
             SysCfg_t c = a_config();
             return SysSet(&c);
         },
         is_not_zero, EXDEV},
        {"SysSet, the disk is full",
         [](sim::Sandbox &s) { s.set(key("write", kConfig), "ENOSPC"); },
         [] {
             SysCfg_t c = a_config();
             return SysSet(&c);
         },
         is_not_zero, ENOSPC},
        {"SysSet, the directory is gone", [](sim::Sandbox &s) { s.remove("/opt/osmira/config"); },
         [] {
             SysCfg_t c = a_config();
             return SysSet(&c);
         },
         is_not_zero, ENOENT},
        {"SysGet, no file", [](sim::Sandbox &) {},
         [] {
             SysCfg_t c{};
             return SysGet(&c);
         },
         is_not_zero, ENOENT},
        {"SysGet, file unreadable", [](sim::Sandbox &s) {
             s.write(kConfig, "primarywan=1\n");
             s.set(key("open", kConfig), "EACCES");
         },
         [] {
             SysCfg_t c{};
             return SysGet(&c);
         },
         is_not_zero, EACCES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c), c.expected_errno) << std::strerror(c.expected_errno) << last_log;
    }
}

TEST_F(ErrnoTest, RegistryCallsLeaveTheFailingCallsError) {
    const Case cases[] = {
        {"dorn_setIfData, the replacement cannot be renamed",
         [](sim::Sandbox &s) { s.set(key("rename", kRegistry), "EXDEV"); },
         [] { return dorn_setIfData(kRegistry, "VDSL1", 2); }, is_not_zero, EXDEV},
        {"dorn_setIfData, the disk is full", [](sim::Sandbox &s) { s.set(key("write", kRegistry), "ENOSPC"); },
         [] { return dorn_setIfData(kRegistry, "VDSL1", 2); }, is_not_zero, ENOSPC},
        {"dorn_setIfData, a file elsewhere that cannot be written",
         [](sim::Sandbox &s) { s.set(key("open", "/opt/osmira/etc/states"), "EROFS"); },
         [] { return dorn_setIfData("/opt/osmira/etc/states", "VDSL1", 2); }, is_not_zero, EROFS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c), c.expected_errno) << std::strerror(c.expected_errno) << last_log;
    }
}

// Interface_setState goes on to the LED policy after a failed registry
// write; a policy that then succeeds leaves the registry's error.
TEST_F(ErrnoTest, InterfaceStateLeavesTheRegistryErrorWhenThePolicyGoesWell) {
    constexpr unsigned vdsl1 = 12;  // the first DSL line; its LED is broadband_led
    ASSERT_STREQ(caIfName[vdsl1], "VDSL1");
    const Case c{"Interface_setState, registry rename refused",
                 [](sim::Sandbox &s) { s.set(key("rename", kRegistry), "EXDEV"); },
                 [] { return Interface_setState(vdsl1, 2, nullptr); }, is_zero, EXDEV};
    EXPECT_EQ(run(c,
                  [](const sim::Sandbox &s) {
                      EXPECT_EQ(s.read(kRegistry), "");
                      EXPECT_EQ(dorntest::led_trigger(s, "broadband_led"), "timer");
                  }),
              EXDEV);
}

// And a policy write that fails after it leaves its own error.
TEST_F(ErrnoTest, InterfaceStateLeavesThePolicysErrorWhenBothFail) {
    constexpr unsigned vdsl1 = 12;
    const Case c{"Interface_setState, registry and LED refused",
                 [](sim::Sandbox &s) {
                     s.set(key("rename", kRegistry), "EXDEV");
                     s.set(key("write", "/sys/class/leds/broadband_led/trigger"), "EIO");
                 },
                 [] { return Interface_setState(vdsl1, 2, nullptr); }, is_not_zero, EIO};
    EXPECT_EQ(run(c), EIO);
}

TEST_F(ErrnoTest, StatisticsCallsLeaveTheFailingCallsError) {
    const Case cases[] = {
        {"stats_counter, counter request refused", [](sim::Sandbox &s) {
             s.write("/dev/kvoevent", "");
             s.set(dorntest::ioctl_result(0x40055e00u), "-1");
         },
         [] {
             ProcessorStats_t st{};
             return stats_counter(&st);
         },
         is_not_zero, EINVAL},
        {"stats_counter, no counter device", [](sim::Sandbox &) {},
         [] {
             ProcessorStats_t st{};
             return stats_counter(&st);
         },
         is_not_zero, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c), c.expected_errno) << std::strerror(c.expected_errno) << last_log;
    }
}

// A node that is there already.
TEST_F(ErrnoTest, ModuleNodeLeavesTheFailingCallsError) {
    const Case node{"dorn_sys_mknod, the node exists",
                    [](sim::Sandbox &s) { s.write("/dev/kvoevent", ""); },
                    [] {
                        Mknod_cfg_t cfg{};
                        std::strcpy(cfg.caNodePath, "/dev/kvoevent");
                        cfg.nMajor = 350;
                        return dorn_sys_mknod(&cfg);
                    },
                    is_minus_one, EEXIST};
    EXPECT_EQ(run(node), EEXIST) << last_log;
}

}  // namespace
