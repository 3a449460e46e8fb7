// The interface state LED policy: every row of the policy on the simulated LEDs.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using dorntest::Lines;
using dorntest::Writes;  // led/attribute, value

// The trailing slash matters: expected entries are relative, such as "dect_led/trigger", while the
// fault keys and error texts further down prepend this prefix to get the full path.
const std::string kLeds = "/sys/class/leds/";

struct PolicyTest : dorntest::SandboxTest {
    // Level 6 lets the informational lines through that the table test compares exactly; a test
    // that needs debug output raises the level itself before making the call.
    void SetUp() override { unsystem_dornLogLevel = 6; }

    Writes led_writes() const { return writes_under(kLeds); }
};

// Switching off also resets the trigger to none, so an earlier timer or netdev trigger cannot keep
// driving the LED.
Writes off(const std::string &led) { return {{led + "/trigger", "none"}, {led + "/brightness", "0"}}; }
Writes on(const std::string &led) { return {{led + "/trigger", "default-on"}, {led + "/brightness", "255"}}; }
// The trigger comes first because Linux only offers delay_on and delay_off once the timer trigger
// is selected. One value serves both phases, so "250" gives a 500 ms cycle and "125" a 250 ms one.
Writes blink(const std::string &led, const char *ms) {
    return {{led + "/trigger", "timer"}, {led + "/brightness", "255"}, {led + "/delay_on", ms}, {led + "/delay_off", ms}};
}

// Filling every byte, padding included, with a non-zero pattern makes whole-struct memcmp
// meaningful: a single field written by the callee shows up as a difference.
LEDAttr_cfg_t sentinel() {
    LEDAttr_cfg_t r;
    memset(&r, 0xa5, sizeof r);
    return r;
}

// Every row of the policy except INTERNET in state 1, which uses the caller's record.
TEST_F(PolicyTest, EveryInterfaceAndStateOfThePolicy) {
    const std::string vdsl = "Varnok_SetInterface:Invalid State for VDSL\n";
    const std::string shdap = "Varnok_SetInterface:Invalid State for SHDAP\n";
    const std::string inet_off = "Varnok_SetInterface:Turning Internet LED OFF ...\n";
    struct Case {
        unsigned ifId, state;
        int rc;
        Writes writes;
        Lines info;
    };
    std::vector<Case> cases;
    // Interface 16 has no invalid state here: every listed value other than 1, even 99, turns the
    // LED off and returns 0.
    for (unsigned s : {0u, 2u, 3u, 4u, 5u, 6u, 99u}) cases.push_back({16, s, 0, off("internet_led"), {inet_off}});
    const struct {
        unsigned ifId;
        const char *led;
    } lines[] = {{12, "broadband_led"}, {13, "broadband_led1"}};
    for (const auto &l : lines) {
        cases.push_back({l.ifId, 0, 0, off(l.led), {}});
        cases.push_back({l.ifId, 1, 0, on(l.led), {}});
        cases.push_back({l.ifId, 2, 0, blink(l.led, "250"), {}});
        cases.push_back({l.ifId, 3, 0, blink(l.led, "125"), {}});
        // A rejected state returns -1 and must leave the LED untouched, hence the empty write
        // list; the message is expected at level 6, not 3.
        for (unsigned s : {4u, 5u, 6u}) cases.push_back({l.ifId, s, -1, {}, {vdsl}});
    }
    cases.push_back({21, 0, 0, off("dect_led"), {}});
    cases.push_back({21, 1, 0, on("dect_led"), {}});
    cases.push_back({21, 5, 0, blink("dect_led", "250"), {}});
    // Interface 21 blinks on state 5, which 12 and 13 reject, and rejects 2 and 3, on which they
    // blink.
    for (unsigned s : {2u, 3u, 4u, 6u}) cases.push_back({21, s, -1, {}, {shdap}});
    // Unknown interfaces are logged but still return 0, unlike a bad state on a known one. The ids
    // include direct neighbours of the valid ones, such as 11 and 14 around 12 and 13.
    for (unsigned id : {0u, 1u, 11u, 14u, 15u, 17u, 20u, 22u, 1000u})
        cases.push_back({id, 1, 0, {}, {"Varnok_SetInterface:Invalid Interface " + std::to_string(id) + " state 1 for Varnok \n"}});
    cases.push_back({1, 4, 0, {}, {"Varnok_SetInterface:Invalid Interface 1 state 4 for Varnok \n"}});

    for (const auto &c : cases) {
        SCOPED_TRACE("interface " + std::to_string(c.ifId) + " state " + std::to_string(c.state));
        // Writes and log lines are compared as complete lists, so leftovers from the previous row
        // would fail this one.
        sb.clear_events();
        LEDAttr_cfg_t rec = sentinel();
        const LEDAttr_cfg_t before = rec;
        EXPECT_EQ(Varnok_SetInterface(c.ifId, c.state, &rec), c.rc);
        EXPECT_EQ(led_writes(), c.writes);
        EXPECT_EQ(log(6), c.info);
        EXPECT_EQ(log(3), Lines{});
        EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0) << "the caller's record is neither read nor changed";
        // The same row without a record.
        sb.clear_events();
        EXPECT_EQ(Varnok_SetInterface(c.ifId, c.state, nullptr), c.rc);
        EXPECT_EQ(led_writes(), c.writes);
    }
}

TEST_F(PolicyTest, InternetOnFollowsTheCallersDeviceAndWritesTheRecordBack) {
    unsystem_dornLogLevel = 7;
    LEDAttr_cfg_t rec = sentinel();
    snprintf(rec.netdev.caDeviceName, sizeof rec.netdev.caDeviceName, "%s", "nas0");
    // Copied after the name is set, so apart from the three fields below every byte, including the
    // tail behind "nas0", must come back unchanged.
    LEDAttr_cfg_t want = rec;
    want.netdev.unMode = 7;
    want.netdev.nBrightness = 100;
    want.netdev.nInterval = 100;

    EXPECT_EQ(Varnok_SetInterface(16, 1, &rec), 0);
    EXPECT_EQ(led_writes(), (Writes{{"internet_led/trigger", "netdev"},
                                    {"internet_led/mode", "link rx tx "},
                                    {"internet_led/brightness", "100"},
                                    {"internet_led/interval", "100"},
                                    {"internet_led/device_name", "nas0"}}));
    EXPECT_EQ(memcmp(&rec, &want, sizeof rec), 0);
    EXPECT_EQ(log(6), Lines{"Varnok_SetInterface:Turning Internet LED ON ...\n"});
    const Lines debug = log(7);
    // Stops the test here if nothing was logged, since indexing an empty list below would be
    // undefined.
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug[0], "Varnok_SetInterface:nBrightness:100 nInterval:100 unMode:7\n");
}

// The first four attributes are still written and stay in place; only the device name step fails,
// and that turns the result into -1.
TEST_F(PolicyTest, InternetOnWithoutRecordHasNoDeviceAndFails) {
    const std::string inet = kLeds + "internet_led";
    EXPECT_EQ(Varnok_SetInterface(16, 1, nullptr), -1);
    EXPECT_EQ(led_writes(), (Writes{{"internet_led/trigger", "netdev"},
                                    {"internet_led/mode", "link rx tx "},
                                    {"internet_led/brightness", "100"},
                                    {"internet_led/interval", "100"}}));
    // Errors are listed from the innermost call outwards. The two spaces after "to" surround an
    // empty device name.
    EXPECT_EQ(log(3), (Lines{"LED_SetAttribute: Error while writing into file :" + inet + "/device_name \n",
                             "LED_TriggerNetDev: Setting device name failed for LED: " + inet + " to  \n",
                             "DORN_LEDSetAttribute: Failed to set LED attributes for trigger type NetDev \n"}));
}

TEST_F(PolicyTest, FailingLedRequestIsTheResult) {
    // The fault is tied to one file, the trigger of interface 13's LED, which is the first
    // attribute written when switching on.
    sb.set("fault.write." + kLeds + "broadband_led1/trigger", "5");
    EXPECT_EQ(Varnok_SetInterface(13, 1, nullptr), -1);
    EXPECT_EQ(log(3).back(), "DORN_LEDSetAttribute: Failed to set LED attributes for trigger type Default \n");
    EXPECT_EQ(Varnok_SetInterface(12, 1, nullptr), 0);  // the other line's LED is fine
}

}  // namespace
