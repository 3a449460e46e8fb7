// The simulated LED class against the kernel's rules, driven by plain
// open/write calls as any program makes them: which files exist, what a
// store takes or refuses, and how the files read afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using dorntest::led_attr;
using dorntest::led_trigger;

// The trailing slash matters: attribute names are appended directly, and the last check of
// FilesAreNeitherMadeNorTruncated climbs out of this directory with "../".
const std::string kDir = "/sys/class/leds/dect_led/";

// One write() as the library makes it: 0, or the errno of the open or the write.
int put(const std::string &attr, const std::string &value) {
    // O_CREAT decides which error a missing attribute gives. The cases expect EACCES, as creating
    // a file in the LED's directory is refused; the same open without O_CREAT gives ENOENT.
    const int fd = ::open((kDir + attr).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    const ssize_t n = ::write(fd, value.data(), value.size());
    // Taken before close(), which may set errno itself.
    const int e = n == static_cast<ssize_t>(value.size()) ? 0 : errno;
    ::close(fd);
    return e;
}

// One store and the answer expected of it. Steps of a case share one sandbox and run in order, so
// each sees what the earlier ones left: "delay_on" takes "100" while the timer is selected and
// gives EACCES once brightness 0 has removed it.
struct Step {
    const char *attr;
    std::string value;
    int error;  // 0: taken
};

struct Case {
    const char *name;
    // Applied before the first step. The key "max_brightness" is written as a file of the LED; any
    // other key goes to the simulator as a setting.
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<Step> steps;
    std::vector<std::pair<std::string, std::string>> reads;  // "-": no such file; "trigger": the selected one
};

TEST(SimLedClass, StoresAsTheKernelsLedClass) {
    // A store can be taken and still change nothing. In the interval case "10" reads back as 12,
    // as rounding up to 4 ms ticks gives; "4" and "10001" then return 0 but leave 12 in place,
    // while "-5" is refused with EINVAL.
    const Case cases[] = {
        {"a trigger's files come with it, at its defaults", {}, {{"trigger", "timer", 0}},
         {{"trigger", "timer"}, {"delay_on", "500"}, {"delay_off", "500"}, {"brightness", "255"}, {"invert", "-"}}},
        {"brightness 0 takes the trigger and its files away", {},
         {{"trigger", "timer", 0}, {"delay_on", "100", 0}, {"brightness", "0", 0}, {"delay_on", "200", EACCES}},
         {{"trigger", "none"}, {"delay_on", "-"}, {"delay_off", "-"}, {"brightness", "0"}}},
        {"a new trigger replaces the old one's files", {}, {{"trigger", "timer", 0}, {"trigger", "heartbeat", 0}},
         {{"trigger", "heartbeat"}, {"delay_on", "-"}, {"invert", "0"}}},
        {"both times 0 is 1 Hz", {}, {{"trigger", "timer", 0}, {"delay_on", "0", 0}, {"delay_off", "0", 0}},
         {{"delay_on", "500"}, {"delay_off", "500"}}},
        {"never on is dark, never off is on", {{"max_brightness", "1\n"}},
         {{"trigger", "timer", 0}, {"delay_on", "0", 0}},
         {{"delay_on", "0"}, {"delay_off", "500"}, {"brightness", "0"}}},
        {"never off", {{"max_brightness", "1\n"}},
         {{"trigger", "timer", 0}, {"brightness", "200", 0}, {"delay_off", "0", 0}},
         {{"delay_on", "500"}, {"delay_off", "0"}, {"brightness", "1"}}},
        {"brightness is capped; default-on is full", {{"max_brightness", "1\n"}},
         {{"brightness", "255", 0}, {"trigger", "default-on", 0}},
         {{"trigger", "default-on"}, {"brightness", "1"}, {"max_brightness", "1"}}},
        {"a trigger that is not registered is refused", {},
         {{"trigger", "oneshot", EINVAL}, {"trigger", "timer\n", 0}, {"trigger", "timer2", EINVAL}},
         {{"trigger", "timer"}}},
        {"a registered one is taken", {{"led.triggers", "oneshot timer"}}, {{"trigger", "oneshot", 0}},
         {{"trigger", "oneshot"}}},
        {"numbers are plain decimal", {},
         {{"brightness", "-1", EINVAL}, {"brightness", " 1", EINVAL}, {"brightness", "0x10", EINVAL},
          {"brightness", "12\n", 0}, {"trigger", "timer", 0}, {"delay_on", "abc", EINVAL}, {"delay_on", "+7", 0}},
         {{"delay_on", "7"}, {"brightness", "12"}}},
        {"heartbeat's invert", {}, {{"trigger", "heartbeat", 0}, {"invert", "5", 0}}, {{"invert", "1"}}},
        {"the gateway's netdev has mode", {},
         {{"trigger", "netdev", 0}, {"mode", "link tx ", 0}, {"mode", "blink", EINVAL}, {"link", "1", EACCES}},
         {{"mode", "link tx "}, {"device_name", ""}, {"interval", "52"}, {"link", "-"}}},
        {"the mainline netdev has link, rx and tx", {{"led.netdev.mode", "0"}},
         {{"trigger", "netdev", 0}, {"mode", "link ", EACCES}, {"link", "2", 0}, {"tx", "0", 0}, {"rx", "x", EINVAL}},
         {{"mode", "-"}, {"link", "1"}, {"rx", "0"}, {"tx", "0"}}},
        {"netdev intervals in jiffies, 5..10000 ms", {},
         {{"trigger", "netdev", 0}, {"interval", "10", 0}, {"interval", "4", 0}, {"interval", "10001", 0},
          {"interval", "-5", EINVAL}},
         {{"interval", "12"}}},
        {"netdev names under 16 bytes, present or not", {},
         {{"trigger", "netdev", 0}, {"device_name", "abcdefghijklmno", 0}, {"device_name", "abcdefghijklmnop", EINVAL}},
         {{"device_name", "abcdefghijklmno"}}},
        {"none from any trigger", {}, {{"trigger", "netdev", 0}, {"trigger", "none", 0}},
         {{"trigger", "none"}, {"device_name", "-"}, {"interval", "-"}, {"mode", "-"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case, since the rows count on the defaults, such as brightness 0
        // and no trigger, and not on what the row before stored.
        sim::Sandbox sb;
        for (const auto &[k, v] : c.settings) {
            if (k == "max_brightness")
                sb.write(kDir + k, v);
            else
                sb.set(k, v);
        }
        // EXPECT, not ASSERT, so that after a wrong answer the remaining steps and the reads still
        // run and report.
        for (const auto &s : c.steps) EXPECT_EQ(put(s.attr, s.value), s.error) << s.attr << " " << s.value;
        // The trigger file holds the whole list with the selected name in brackets, so it needs
        // led_trigger to pick that name out; the other attributes are compared as led_attr returns
        // them.
        for (const auto &[attr, want] : c.reads)
            EXPECT_EQ(attr == "trigger" ? led_trigger(sb, "dect_led") : led_attr(sb, "dect_led", attr), want) << attr;
    }
}

TEST(SimLedClass, TheTriggerFileListsTheRegisteredTriggers) {
    sim::Sandbox sb;
    // "none" is not part of the setting, yet it heads the list in both reads. Selecting a trigger
    // moves only the brackets; the order stays that of the setting.
    sb.set("led.triggers", "timer heartbeat");
    ASSERT_EQ(put("trigger", "heartbeat"), 0);
    EXPECT_EQ(sb.read(kDir + "trigger"), "none timer [heartbeat]\n");
    ASSERT_EQ(put("trigger", "none"), 0);
    EXPECT_EQ(sb.read(kDir + "trigger"), "[none] timer heartbeat\n");
}

TEST(SimLedClass, FilesAreNeitherMadeNorTruncated) {
    sim::Sandbox sb;
    // Without O_CREAT a missing file is simply not there.
    EXPECT_EQ(::open((kDir + "delay_on").c_str(), O_WRONLY | O_CLOEXEC), -1);
    // Must directly follow the open: another call in between could overwrite errno.
    EXPECT_EQ(errno, ENOENT);
    // The same missing file as above, but put() passes O_CREAT, hence EACCES in place of ENOENT.
    EXPECT_EQ(put("delay_on", "1"), EACCES);
    EXPECT_FALSE(sb.exists(kDir + "delay_on"));
    EXPECT_EQ(put("max_brightness", "1"), EACCES);
    // The refused open carried O_TRUNC too, and the old value is still there.
    EXPECT_EQ(sb.read(kDir + "max_brightness"), "255\n");
    // An open that writes nothing leaves the value as it was.
    const int fd = ::open((kDir + "brightness").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // On an ordinary file O_TRUNC would have left this empty.
    EXPECT_EQ(sb.read(kDir + "brightness"), "0\n");
    // A directory that is no LED is no LED class.
    EXPECT_EQ(put("../no_such_led/trigger", "none"), ENOENT);
}

TEST(SimLedClass, OnlyTakenWritesAreRecorded) {
    sim::Sandbox sb;
    EXPECT_EQ(put("trigger", "nosuch"), EINVAL);
    EXPECT_EQ(put("trigger", "timer"), 0);
    // Compares the whole list, so a recorded "nosuch" or a second "timer" would fail it.
    EXPECT_EQ(sb.writes(kDir + "trigger"), std::vector<std::string>{"timer"});
}

}  // namespace
