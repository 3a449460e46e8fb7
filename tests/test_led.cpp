// LED names, single attribute writes and trigger requests on the simulated
// LED class: exact attribute bytes, the order of writes, and the log lines.
#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

using dorntest::Lines;
using dorntest::Writes;

// The trailing slash matters: an LED name is appended directly, and cutting off exactly this
// prefix leaves "led/attribute", the form the expected write lists use.
const std::string kLeds = "/sys/class/leds/";

std::string dir_of(const char *led) { return kLeds + led; }

// The helpers read what the sandbox has recorded since the last clear_events(). A test that
// changes files as setup clears the events before the call it checks, or its exact lists would not
// be exact.
struct LedTest : dorntest::SandboxTest {
    // Takes lines of every priority, unlike log(3), which the tests use for error lines. A test
    // comparing against this list therefore fails on any extra line, whatever its level.
    Lines log_all() const {
        Lines out;
        for (const auto &l : sb.syslog()) out.push_back(dorntest::strip_prefix(l.text));
        return out;
    }
    // Every write() to an LED attribute, in order, as (led/attribute, data).
    Writes led_writes() const { return writes_under(kLeds); }
    // Counts opens rather than writes, so a test can show that a refused call did not even touch
    // an LED file.
    std::vector<std::string> led_opens() const {
        std::vector<std::string> out;
        for (const auto &e : sb.events("open"))
            if (e.fields.at(0).rfind(kLeds, 0) == 0) out.push_back(e.fields.at(0).substr(kLeds.size()));
        // Searching backwards from position 0 can match only at the start, so the rfind above is a
        // prefix test and paths outside the LED directory are dropped.
        return out;
    }
};

// ------------------------------------------------------------------ LED names and paths

TEST_F(LedTest, NameTableHasTheBoardsThirtyTwoLeds) {
    // The index is the LED id, so order matters as much as spelling. From id 14 on the number in
    // the name runs two ahead of the id: 14 is led16 and 31 is led33.
    const char *const expected[DORN_LED_COUNT] = {
        "broadband_led", "broadband_led1", "voip0_led", "voip1_led", "lte_led", "internet_led", "wifi2g_led",
        "wifi5g_led", "dect_led", "g2led0", "g3led0", "g4led0", "g5led0", "g6fled0", "led16", "led17",
        "led18", "led19", "led20", "led21", "led22", "led23", "led24", "led25", "led26", "led27", "led28",
        "led29", "led30", "led31", "led32", "led33"};
    // Fails the build if the table and the count drift apart, so the loop below can index both
    // arrays up to the count.
    static_assert(sizeof caLedPath / sizeof caLedPath[0] == DORN_LED_COUNT);
    for (unsigned i = 0; i < DORN_LED_COUNT; ++i) {
        SCOPED_TRACE(i);
        // Needed besides the string comparison, which treats two null pointers as equal: a name
        // missing from both arrays would otherwise pass.
        ASSERT_NE(caLedPath[i], nullptr);
        EXPECT_STREQ(caLedPath[i], expected[i]);
    }
}

TEST_F(LedTest, GetInfoBuildsTheDirectoryOfKnownIdsOnly) {
    // The path line is a debug message. At this level it is recorded, and the empty log expected
    // for refused ids then means that they log nothing at all.
    unsystem_dornLogLevel = 7;
    // The cases sit on the edge of the range: 31 is the last known id and 32 the first refused
    // one. UINT_MAX is what a caller's -1 becomes as an unsigned id.
    struct Case {
        unsigned id;
        const char *path;  // nullptr: refused
    } cases[] = {{0, "/sys/class/leds/broadband_led"}, {5, "/sys/class/leds/internet_led"},
                 {13, "/sys/class/leds/g6fled0"},      {31, "/sys/class/leds/led33"},
                 {32, nullptr},                        {UINT_MAX, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        sb.clear_events();
        char buf[256];
        // The filler serves both outcomes. After success the string comparison holds only if a
        // terminator was written, as an x would follow the path otherwise; after a refusal all 256
        // bytes must still be x.
        memset(buf, 'x', sizeof buf);
        const int rc = LED_GetInfo(c.id, buf);
        if (c.path != nullptr) {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(buf, c.path);
            EXPECT_EQ(log_all(), Lines{std::string("LED_GetInfo:led path ") + c.path + " \n"});
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(std::all_of(buf, buf + sizeof buf, [](char ch) { return ch == 'x'; }));
            EXPECT_EQ(log_all(), Lines{});
        }
    }
    // Id 0 is a known LED, so the missing buffer is the only reason for this refusal.
    EXPECT_EQ(LED_GetInfo(0, nullptr), -1);
}

// ------------------------------------------------------------------ one attribute write

TEST_F(LedTest, SetAttributeStoresTheValueAloneInOneWrite) {
    const std::string trigger = dir_of("lte_led") + "/trigger";
    // Written over without truncation, a plain file would keep the last four letters and read
    // "timerbeat".
    sb.write(trigger, "heartbeat");  // longer than the new value: the old bytes must go
    sb.clear_events();
    ASSERT_EQ(LED_SetAttribute(trigger.c_str(), "timer"), 0);
    EXPECT_EQ(dorntest::led_trigger(sb, "lte_led"), "timer");
    // One entry with exactly these bytes rules out a trailing newline, a value split over two
    // writes and a second attempt.
    EXPECT_EQ(led_writes(), (Writes{{"lte_led/trigger", "timer"}}));

    const auto opens = sb.events("open");
    // Counts opens of any path, not just LED files. It has to be an ASSERT because the next line
    // indexes the first entry.
    ASSERT_EQ(opens.size(), 1u);
    // The second field of an open event holds the flags as hexadecimal text, hence base 16.
    const unsigned long flags = std::stoul(opens[0].fields.at(1), nullptr, 16);
    // The access mode is a small number inside the flags, not a bit of its own, so it is masked
    // out and compared as a whole.
    EXPECT_EQ(flags & O_ACCMODE, static_cast<unsigned long>(O_WRONLY));
    const unsigned long want = O_TRUNC | O_CLOEXEC;
    // Compared with the full mask because a mere nonzero test would pass with only one of the two
    // flags set.
    EXPECT_EQ(flags & want, want);
    EXPECT_EQ(flags & O_CREAT, 0u);  // an attribute is never made
    EXPECT_EQ(log(3), Lines{});
}

// Every failure returns -1 and logs one error line. Only a failed open has the "opening" text; a
// missing value, a failed write and a failed close share the "writing into" text.
TEST_F(LedTest, SetAttributeFailuresReturnMinusOneWithTheirMessage) {
    const std::string path = dir_of("dect_led") + "/brightness";
    const std::string open_msg = "LED_SetAttribute: Error while opening file :" + path + " \n";
    const std::string write_msg = "LED_SetAttribute: Error while writing into file :" + path + " \n";
    struct Case {
        const char *name;
        // The key is made of "fault.", the operation and the full path, so a fault hits one
        // operation on one attribute and leaves the rest of the sandbox working.
        std::string fault_key;  // empty: none
        const char *error;      // errno injected
        const char *value;
        // Looked at only when false, where the path must have no recorded write. The cases with
        // true are judged by their result and message.
        bool written;           // a write() reached the file
        std::string message;
    } cases[] = {
        // The file is opened first, as for any value; nothing is written to it.
        {"empty value", "", "", "", false, write_msg},
        {"null value", "", "", nullptr, false, write_msg},
        {"open refused", "fault.open." + path, "13", "1", false, open_msg},
        {"write refused", "fault.write." + path, "22", "1", true, write_msg},
        {"disk full", "fault.write." + path, "28", "1", true, write_msg},
        // The kernel refuses a value when the bytes arrive; a failing close must count too.
        {"close refused", "fault.close." + path, "22", "1", true, write_msg},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sb.clear_events();
        if (!c.fault_key.empty()) sb.set(c.fault_key, c.error);
        EXPECT_EQ(LED_SetAttribute(path.c_str(), c.value), -1);
        EXPECT_EQ(log(3), Lines{c.message});
        // One open in each case, the empty and null values included: the value is judged only
        // after the file has been opened, and a failure is not retried.
        EXPECT_EQ(sb.events("open").size(), 1u);
        if (!c.written) {
            EXPECT_TRUE(sb.writes(path).empty());
        }
        // All cases use the same path, so a fault left in place would decide the next one: the
        // open fault, for instance, would turn "write refused" into an open error.
        if (!c.fault_key.empty()) sb.unset(c.fault_key);
    }
}

// An attribute the LED does not have fails as a refused open, and no file appears.
TEST_F(LedTest, AMissingAttributeIsNotCreated) {
    const std::string path = dir_of("dect_led") + "/delay_on";
    // Makes sure the file is absent, so that a later exists() can be true only if the call created
    // it.
    sb.remove(path);
    EXPECT_EQ(LED_SetAttribute(path.c_str(), "250"), -1);
    EXPECT_EQ(log(3), Lines{"LED_SetAttribute: Error while opening file :" + path + " \n"});
    EXPECT_FALSE(sb.exists(path));
}

// Here the directory itself is missing, and the result is the same as for a missing attribute. The
// null path comes after the log check, so only its return value is fixed, not what it may log.
TEST_F(LedTest, SetAttributeInMissingDirectoryFailsAtOpen) {
    const std::string path = kLeds + "no_such_led/trigger";
    EXPECT_EQ(LED_SetAttribute(path.c_str(), "none"), -1);
    EXPECT_EQ(log(3), Lines{"LED_SetAttribute: Error while opening file :" + path + " \n"});
    EXPECT_FALSE(sb.exists(path));
    EXPECT_EQ(LED_SetAttribute(nullptr, "none"), -1);
}

// ------------------------------------------------------------------ trigger requests

LEDAttr_cfg_t timer(int16_t brightness, int32_t on, int32_t off) {
    LEDAttr_cfg_t r;
    // Bytes that no field below sets hold 0x5a, so code reading the wrong place gets a striking
    // value instead of a plausible zero: a 16-bit field would read 23130, far outside the
    // brightness range.
    memset(&r, 0x5a, sizeof r);
    // For the timer writer -1 means leave the brightness alone and 0 to 255 is written. The cases
    // expect -2 and 256 to be refused, at a point where the trigger has already been written.
    r.timer.nBrightness = brightness;
    // Any negative delay is skipped, not just -1: the cases pass -7 and expect no write. Zero is a
    // real value and is written.
    r.timer.nDelayOn = on;
    r.timer.nDelayOff = off;
    return r;
}

LEDAttr_cfg_t netdev(uint16_t mode, int16_t brightness, int32_t interval, const char *dev) {
    LEDAttr_cfg_t r;
    memset(&r, 0, sizeof r);
    // As the cases expect it, 1 is link, 2 is rx, 4 is tx, and only these bits count. 9 keeps bit
    // 1 and gives "link ", 0xfff2 keeps bit 2 and gives "rx ". 8 is nonzero with none of them set
    // and is refused, while 0 goes on as an empty text.
    r.netdev.unMode = mode;
    r.netdev.nBrightness = brightness;
    // Unlike the timer's delays, an interval is not optional. -1 is refused by the writer with its
    // own message, whereas -2 is passed on and fails in the write.
    r.netdev.nInterval = interval;
    // snprintf cuts the name to the field and terminates it, so a 130-letter name is already
    // shortened in the record. A name without terminator has to be built by hand.
    snprintf(r.netdev.caDeviceName, sizeof r.netdev.caDeviceName, "%s", dev);
    return r;
}

LEDAttr_cfg_t generic(int16_t brightness) {
    LEDAttr_cfg_t r;
    memset(&r, 0x5a, sizeof r);
    r.generic.nBrightness = brightness;
    return r;
}

// Both tables are indexed by trigger type and must keep the same order. This one supplies the word
// in the final error message, the next one the text written to the trigger attribute.
const char *const kTypeWord[] = {"None", "Timer", "NetDev", "NANDDisk", "Heartbeat", "Default"};
const char *const kTypeText[] = {"none", "timer", "netdev", "nand-disk", "heartbeat", "default-on"};

// The line that ends the error list of each failed request with a known type. The index is
// unchecked, so type must be 0 to 5; type 6 and above get a different message from the request
// function.
std::string type_failure(unsigned type) {
    return std::string("DORN_LEDSetAttribute: Failed to set LED attributes for trigger type ") + kTypeWord[type] + " \n";
}

// One request with its expected outcome. The write list shows what was sent and the read list what
// the LED class made of it, which can differ: 1000 is sent as brightness and 255 read back.
struct Request {
    const char *name;
    unsigned led;
    unsigned type;
    LEDAttr_cfg_t record;
    Writes writes;  // on that LED, in order
    int rc;
    Lines errors;   // ERROR lines, in order
    Writes reads;   // attributes of that LED as the LED class shows them afterwards ("-": no such file)
};

// Attribute names relative to the LED of the request.
Writes on(const char *led, Writes w) {
    // w is a copy, so its names can be changed in place. With "dect_led", "trigger" becomes
    // "dect_led/trigger", the form led_writes() returns.
    for (auto &p : w) p.first = std::string(led) + "/" + p.first;
    return w;
}

// The LED class answers too: brightness 0 takes the trigger away, values it
// refuses fail the write, the trigger's files start at its defaults.
TEST_F(LedTest, RequestsWriteTheirAttributesInOrder) {
    const std::string bb = dir_of("broadband_led"), inet = dir_of("internet_led");
    const std::string long_dev(130, 'd');
    LEDAttr_cfg_t unterminated = netdev(1, -1, 5, "");
    // Fills the whole field, leaving no zero byte in it. The case expects exactly 127 letters in
    // the message, which shows that the writer stops within the field instead of reading on to
    // whatever follows it.
    memset(unterminated.netdev.caDeviceName, 'e', sizeof unterminated.netdev.caDeviceName);

    // Steps run trigger, then mode for netdev, then brightness, then the timing values, then the
    // device name, and stop at the first failure with the earlier writes left in place. Timer with
    // brightness 0 shows why the order counts: the trigger goes away and takes delay_on with it,
    // so the next open fails and the request returns -1. Error lists run from the cause to the
    // step to the type.
    std::vector<Request> cases = {
        {"timer, all unchanged", 0, LED_TRIGGER_TIMER, timer(-1, -1, -1), on("broadband_led", {{"trigger", "timer"}}), 0, {},
         {{"trigger", "timer"}, {"delay_on", "500"}, {"delay_off", "500"}}},
        {"timer, full", 0, LED_TRIGGER_TIMER, timer(255, 500, 300),
         on("broadband_led", {{"trigger", "timer"}, {"brightness", "255"}, {"delay_on", "500"}, {"delay_off", "300"}}), 0, {},
         {{"trigger", "timer"}, {"brightness", "255"}, {"delay_on", "500"}, {"delay_off", "300"}}},
        {"timer, zero on time", 0, LED_TRIGGER_TIMER, timer(-1, 0, -7),
         on("broadband_led", {{"trigger", "timer"}, {"delay_on", "0"}}), 0, {},
         {{"trigger", "timer"}, {"delay_on", "0"}, {"delay_off", "500"}, {"brightness", "0"}}},
        {"timer, brightness 0 switches the trigger off", 0, LED_TRIGGER_TIMER, timer(0, 0, -7),
         on("broadband_led", {{"trigger", "timer"}, {"brightness", "0"}}), -1,
         {"LED_SetAttribute: Error while opening file :" + bb + "/delay_on \n",
          "LED_TriggerTimer:Setting delay_on value for LED: " + bb + " to 0 failed.\n", type_failure(1)},
         {{"trigger", "none"}, {"brightness", "0"}, {"delay_on", "-"}, {"delay_off", "-"}}},
        {"timer, only off time", 0, LED_TRIGGER_TIMER, timer(-1, -1, 40),
         on("broadband_led", {{"trigger", "timer"}, {"delay_off", "40"}}), 0, {}, {{"delay_on", "500"}, {"delay_off", "40"}}},
        {"timer, brightness 256", 0, LED_TRIGGER_TIMER, timer(256, 1, 1), on("broadband_led", {{"trigger", "timer"}}), -1,
         {"LED_TriggerTimer:Brightness = 256 is not valid.\n", type_failure(1)}, {{"trigger", "timer"}, {"delay_on", "500"}}},
        {"timer, brightness -2", 0, LED_TRIGGER_TIMER, timer(-2, 1, 1), on("broadband_led", {{"trigger", "timer"}}), -1,
         {"LED_TriggerTimer:Brightness = -2 is not valid.\n", type_failure(1)}, {{"trigger", "timer"}}},
        {"netdev, link rx tx", 5, LED_TRIGGER_NETDEV, netdev(7, 100, 100, "nas0"),
         on("internet_led", {{"trigger", "netdev"}, {"mode", "link rx tx "}, {"brightness", "100"}, {"interval", "100"},
                             {"device_name", "nas0"}}), 0, {},
         {{"trigger", "netdev"}, {"mode", "link rx tx "}, {"brightness", "100"}, {"interval", "100"}, {"device_name", "nas0"}}},
        // The kernel takes no negative interval.
        {"netdev, rx tx", 5, LED_TRIGGER_NETDEV, netdev(6, -1, -2, "eth1"),
         on("internet_led", {{"trigger", "netdev"}, {"mode", "rx tx "}}), -1,
         {"LED_SetAttribute: Error while writing into file :" + inet + "/interval \n",
          "LED_TriggerNetDev: Setting Interval value failed for LED: " + inet + " to -2 \n", type_failure(2)},
         {{"mode", "rx tx "}, {"interval", "52"}, {"device_name", ""}}},
        // Brightness is capped; an interval outside 5..10000 ms is taken and ignored.
        {"netdev, mode 9 is link", 5, LED_TRIGGER_NETDEV, netdev(9, 1000, 0, "eth1"),
         on("internet_led", {{"trigger", "netdev"}, {"mode", "link "}, {"brightness", "1000"}, {"interval", "0"},
                             {"device_name", "eth1"}}), 0, {},
         {{"mode", "link "}, {"brightness", "255"}, {"interval", "52"}, {"device_name", "eth1"}}},
        {"netdev, high bits ignored", 5, LED_TRIGGER_NETDEV, netdev(0xfff2, -1, 1, "x"),
         on("internet_led", {{"trigger", "netdev"}, {"mode", "rx "}, {"interval", "1"}, {"device_name", "x"}}), 0, {},
         {{"mode", "rx "}, {"device_name", "x"}}},
        // Cut to 127 characters, and refused by the kernel's 16-byte names.
        {"netdev, long device name cut", 5, LED_TRIGGER_NETDEV, netdev(4, -1, 1, long_dev.c_str()),
         on("internet_led", {{"trigger", "netdev"}, {"mode", "tx "}, {"interval", "1"}}), -1,
         {"LED_SetAttribute: Error while writing into file :" + inet + "/device_name \n",
          "LED_TriggerNetDev: Setting device name failed for LED: " + inet + " to " + std::string(127, 'd') + " \n",
          type_failure(2)},
         {{"device_name", ""}}},
        {"netdev, unterminated device name", 5, LED_TRIGGER_NETDEV, unterminated,
         on("internet_led", {{"trigger", "netdev"}, {"mode", "link "}, {"interval", "5"}}), -1,
         {"LED_SetAttribute: Error while writing into file :" + inet + "/device_name \n",
          "LED_TriggerNetDev: Setting device name failed for LED: " + inet + " to " + std::string(127, 'e') + " \n",
          type_failure(2)},
         {{"interval", "8"}, {"device_name", ""}}},
        {"netdev, mode 8", 5, LED_TRIGGER_NETDEV, netdev(8, 1, 1, "x"), on("internet_led", {{"trigger", "netdev"}}), -1,
         {"LED_TriggerNetDev:Trigger Mode = 8 is not valid.\n", type_failure(2)}, {{"trigger", "netdev"}, {"mode", "none"}}},
        {"netdev, mode 0", 5, LED_TRIGGER_NETDEV, netdev(0, 1, 1, "x"), on("internet_led", {{"trigger", "netdev"}}), -1,
         {"LED_SetAttribute: Error while writing into file :" + inet + "/mode \n",
          "LED_TriggerNetDev: Setting mode failed for the LED: " + inet + " to 0 \n", type_failure(2)},
         {{"mode", "none"}}},
        {"netdev, interval -1", 5, LED_TRIGGER_NETDEV, netdev(3, 9, -1, "x"),
         on("internet_led", {{"trigger", "netdev"}, {"mode", "link rx "}, {"brightness", "9"}}), -1,
         {"LED_TriggerNetDev:Interval = -1 is not valid.\n", type_failure(2)}, {{"brightness", "9"}, {"interval", "52"}}},
        {"netdev, empty device name", 5, LED_TRIGGER_NETDEV, netdev(1, 2, 3, ""),
         on("internet_led", {{"trigger", "netdev"}, {"mode", "link "}, {"brightness", "2"}, {"interval", "3"}}), -1,
         {"LED_SetAttribute: Error while writing into file :" + inet + "/device_name \n",
          "LED_TriggerNetDev: Setting device name failed for LED: " + inet + " to  \n", type_failure(2)},
         {{"device_name", ""}}},
        {"type 6", 8, 6, generic(1), {}, -1, {"DORN_LEDSetAttribute:Invalid Trigger Type\n"}, {}},
        {"type UINT_MAX", 8, UINT_MAX, generic(1), {}, -1, {"DORN_LEDSetAttribute:Invalid Trigger Type\n"}, {}},
    };
    // These four types share one writer and differ only in the trigger text, so each gets the same
    // three cases on LED 8.
    for (unsigned type : {LED_TRIGGER_NONE, LED_TRIGGER_NANDDISK, LED_TRIGGER_HEARTBEAT, LED_TRIGGER_DEFAULT}) {
        // With -1 the trigger is the only write.
        cases.push_back({kTypeWord[type], 8, type, generic(-1), on("dect_led", {{"trigger", kTypeText[type]}}), 0, {},
                         {{"trigger", kTypeText[type]}}});
        // This writer does not limit the value: 1000 is sent unchanged and the LED class caps it.
        // The timer writer would have refused it.
        cases.push_back({kTypeWord[type], 8, type, generic(1000),
                         on("dect_led", {{"trigger", kTypeText[type]}, {"brightness", "1000"}}), 0, {},
                         {{"trigger", kTypeText[type]}, {"brightness", "255"}}});
        // Brightness 0 removes the trigger here too, but it is the last step, so no later write
        // can fail and the request still succeeds.
        cases.push_back({kTypeWord[type], 8, type, generic(0), on("dect_led", {{"trigger", kTypeText[type]}, {"brightness", "0"}}),
                         0, {}, {{"trigger", "none"}, {"brightness", "0"}}});
    }
    // Indexed by type: the function whose name opens the error line when the LED id is unknown.
    const char *const writer[] = {"LED_TriggerGeneric", "LED_TriggerTimer", "LED_TriggerNetDev",
                                  "LED_TriggerGeneric", "LED_TriggerGeneric", "LED_TriggerGeneric"};
    for (unsigned type = 0; type <= LED_TRIGGER_DEFAULT; ++type) {
        // Each writer gets a usable record, so the id is the only thing wrong. A null record would
        // fail without the LED_GetInfo line expected below.
        const LEDAttr_cfg_t rec = type == LED_TRIGGER_NETDEV ? netdev(7, 1, 1, "x") : timer(1, 1, 1);
        // The read list has to stay empty: the check loop looks up the LED name by id for each
        // entry, and 32 is past the end of the name table.
        cases.push_back({"LED id 32", 32, type, rec, {}, -1,
                         {std::string(writer[type]) + ": LED_GetInfo failed \n", type_failure(type)}, {}});
    }

    for (const auto &c : cases) {
        // The generic cases are named after their type and the bad-id cases all share one name, so
        // the number is needed to tell them apart in a failure report.
        SCOPED_TRACE(std::string(c.name) + " (type " + std::to_string(c.type) + ")");
        // Clears the records, not the LEDs, which keep the state of the previous case. That
        // delay_off reads 500 in the "zero on time" case, right after a case that set 300, is due
        // to the trigger being written anew.
        sb.clear_events();
        const LEDAttr_cfg_t before = c.record;
        EXPECT_EQ(DORN_LEDSetAttribute(c.led, c.type, &c.record), c.rc);
        EXPECT_EQ(led_writes(), c.writes);
        EXPECT_EQ(log(3), c.errors);
        // Compares the whole record, including bytes the chosen trigger type does not use.
        EXPECT_EQ(memcmp(&before, &c.record, sizeof before), 0) << "the record is only read";
        for (const auto &[attr, want] : c.reads) {
            // Looked up inside the loop so that cases without reads never index the name table.
            const std::string led = caLedPath[c.led];
            EXPECT_EQ(attr == "trigger" ? dorntest::led_trigger(sb, led) : dorntest::led_attr(sb, led, attr), want) << attr;
        }
    }
}

// A mainline netdev trigger has no `mode` but a file per bit: the bits go there,
// with the messages and results of the `mode` write.
TEST_F(LedTest, NetdevWithoutModeWritesLinkRxTx) {
    const std::string inet = dir_of("internet_led");
    // Must come before the first request, as it decides which files the simulated netdev trigger
    // brings along.
    sb.set("led.netdev.mode", "0");
    // All three bit files are written whenever at least one bit is set, zeros included. Mode 6
    // sends link 0, rx 1, tx 1; 0xfff9 keeps only bit 1 and sends 1, 0, 0. A refused mode writes
    // none of them and leaves "000".
    struct Case {
        uint16_t mode;
        Writes writes;
        int rc;
        Lines errors;
        const char *bits;  // link, rx, tx as read back
    } cases[] = {
        {7, on("internet_led", {{"trigger", "netdev"}, {"link", "1"}, {"rx", "1"}, {"tx", "1"}, {"brightness", "1"},
                                {"interval", "100"}, {"device_name", "eth1"}}), 0, {}, "111"},
        {6, on("internet_led", {{"trigger", "netdev"}, {"link", "0"}, {"rx", "1"}, {"tx", "1"}, {"brightness", "1"},
                                {"interval", "100"}, {"device_name", "eth1"}}), 0, {}, "011"},
        {0xfff9, on("internet_led", {{"trigger", "netdev"}, {"link", "1"}, {"rx", "0"}, {"tx", "0"}, {"brightness", "1"},
                                     {"interval", "100"}, {"device_name", "eth1"}}), 0, {}, "100"},
        {8, on("internet_led", {{"trigger", "netdev"}}), -1,
         {"LED_TriggerNetDev:Trigger Mode = 8 is not valid.\n", type_failure(2)}, "000"},
        // No bit: the empty mode text is written as ever, and the kernel has no file for it.
        {0, on("internet_led", {{"trigger", "netdev"}}), -1,
         {"LED_SetAttribute: Error while opening file :" + inet + "/mode \n",
          "LED_TriggerNetDev: Setting mode failed for the LED: " + inet + " to 0 \n", type_failure(2)}, "000"},
    };
    // The mode message counted below is a debug line.
    unsystem_dornLogLevel = 7;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        sb.clear_events();
        const LEDAttr_cfg_t rec = netdev(c.mode, 1, 100, "eth1");
        EXPECT_EQ(DORN_LEDSetAttribute(5, LED_TRIGGER_NETDEV, &rec), c.rc);
        EXPECT_EQ(led_writes(), c.writes);
        EXPECT_EQ(log(3), c.errors);
        std::string bits;
        // Joined in the order link, rx, tx, so "011" means rx and tx without link.
        for (const char *bit : {"link", "rx", "tx"}) bits += dorntest::led_attr(sb, "internet_led", bit);
        EXPECT_EQ(bits, c.bits);
        // Holds for mode 0 as well, where the writer does try to open this file: the failed
        // attempt must not create it.
        EXPECT_EQ(dorntest::led_attr(sb, "internet_led", "mode"), "-");
        // Three files are written, yet the step is reported once, as with a single mode write. The
        // number is the caller's own, not the masked one: 0xfff9 appears as 65529.
        if (c.rc == 0) {
            const Lines debug = log(7);
            EXPECT_EQ(std::count(debug.begin(), debug.end(),
                                 "LED_TriggerNetDev: Setting mode for the LED: " + inet + " to " + std::to_string(c.mode) +
                                     " \n"),
                      1);
        }
    }

    // A bit that cannot be set fails the request there, as a refused `mode` does.
    sb.set("fault.write." + inet + "/rx", "EINVAL");
    sb.clear_events();
    // Mode 3 asks for link and rx. Link goes through and rx is refused, so neither tx nor any
    // later attribute is attempted, and link keeps its 1.
    const LEDAttr_cfg_t rec = netdev(3, 1, 100, "eth1");
    EXPECT_EQ(DORN_LEDSetAttribute(5, LED_TRIGGER_NETDEV, &rec), -1);
    EXPECT_EQ(led_writes(), (on("internet_led", {{"trigger", "netdev"}, {"link", "1"}})));
    // The cause names the rx file, but the step message still speaks of the mode and gives the
    // whole value, 3.
    EXPECT_EQ(log(3), (Lines{"LED_SetAttribute: Error while writing into file :" + inet + "/rx \n",
                             "LED_TriggerNetDev: Setting mode failed for the LED: " + inet + " to 3 \n", type_failure(2)}));
}

// Where `mode` exists the bit files are left alone, even if the trigger has them too.
TEST_F(LedTest, NetdevWithModeWritesOnlyMode) {
    const std::string inet = dir_of("internet_led");
    // Puts the bit files beside mode by hand, so the writer has both ways open to it.
    for (const char *bit : {"/link", "/rx", "/tx"}) sb.write(inet + bit, "0");
    sb.clear_events();
    const LEDAttr_cfg_t rec = netdev(5, -1, 100, "eth1");
    EXPECT_EQ(DORN_LEDSetAttribute(5, LED_TRIGGER_NETDEV, &rec), 0);
    // Mode 5 is link plus tx. The exact list proves that none of the three bit files was written,
    // and -1 explains why there is no brightness entry.
    EXPECT_EQ(led_writes(), (on("internet_led", {{"trigger", "netdev"}, {"mode", "link tx "}, {"interval", "100"},
                                                 {"device_name", "eth1"}})));
}

TEST_F(LedTest, NullRecordIsRefusedByEveryType) {
    for (unsigned type = 0; type <= LED_TRIGGER_DEFAULT; ++type) {
        SCOPED_TRACE(type);
        sb.clear_events();
        EXPECT_EQ(DORN_LEDSetAttribute(5, type, nullptr), -1);
        // Only the type line appears: the writers return -1 for a null record without a message of
        // their own.
        EXPECT_EQ(log(3), Lines{type_failure(type)});
        // No open at all, so the record is checked before the trigger is touched and the LED keeps
        // its current one.
        EXPECT_TRUE(led_opens().empty());
    }
    // A usable record for the last call below, where the trigger name is the null argument.
    LEDAttr_cfg_t rec = generic(1);
    EXPECT_EQ(LED_TriggerTimer(5, nullptr), -1);
    EXPECT_EQ(LED_TriggerNetDev(5, nullptr), -1);
    EXPECT_EQ(LED_TriggerGeneric(5, "none", nullptr), -1);
    EXPECT_EQ(LED_TriggerGeneric(5, nullptr, &rec), -1);
    EXPECT_TRUE(led_opens().empty());
}

// Each writer's own message for a step whose write fails, after the cause.
TEST_F(LedTest, FailingStepsLogCauseStepAndType) {
    const std::string bb = dir_of("broadband_led"), inet = dir_of("internet_led"), dect = dir_of("dect_led");
    // Each case breaks one attribute of an otherwise good request. Between them they cover the
    // steps of the three writers and faults at open, write and close.
    struct Case {
        const char *name;
        unsigned led, type;
        LEDAttr_cfg_t record;
        // A full path, used three times: to build the fault key, to filter the write list and in
        // the expected message.
        std::string failing;  // attribute path that fails
        const char *fault;    // "open", "write" or "close"
        Writes writes;        // what reached the LED before
        std::string step;     // the writer's message ("" when it has none)
    } cases[] = {
        {"timer trigger", 0, 1, timer(1, 2, 3), bb + "/trigger", "write", {}, ""},
        {"timer trigger at close", 0, 1, timer(1, 2, 3), bb + "/trigger", "close", {}, ""},
        {"timer brightness", 0, 1, timer(255, 2, 3), bb + "/brightness", "write", on("broadband_led", {{"trigger", "timer"}}),
         "LED_TriggerTimer: Setting Brightness value failed for LED: " + bb + " to 255 \n"},
        {"timer delay_on", 0, 1, timer(-1, 20, 3), bb + "/delay_on", "open", on("broadband_led", {{"trigger", "timer"}}),
         "LED_TriggerTimer:Setting delay_on value for LED: " + bb + " to 20 failed.\n"},
        {"timer delay_off", 0, 1, timer(-1, -1, 30), bb + "/delay_off", "close",
         on("broadband_led", {{"trigger", "timer"}}),
         "LED_TriggerTimer:Setting Delay_Off value for LED: " + bb + " to 30 failed..\n"},
        {"netdev trigger", 5, 2, netdev(7, 1, 1, "x"), inet + "/trigger", "write", {},
         "LED_TriggerNetDev: Setting Trigger type as netdev failed for LED: " + inet + " \n"},
        {"netdev mode", 5, 2, netdev(7, 1, 1, "x"), inet + "/mode", "write", on("internet_led", {{"trigger", "netdev"}}),
         "LED_TriggerNetDev: Setting mode failed for the LED: " + inet + " to 7 \n"},
        {"netdev brightness", 5, 2, netdev(1, 50, 1, "x"), inet + "/brightness", "write",
         on("internet_led", {{"trigger", "netdev"}, {"mode", "link "}}),
         "LED_TriggerNetDev: Setting Brightness value failed for LED: " + inet + " to 50 \n"},
        {"netdev interval", 5, 2, netdev(1, -1, 70, "x"), inet + "/interval", "close",
         on("internet_led", {{"trigger", "netdev"}, {"mode", "link "}}),
         "LED_TriggerNetDev: Setting Interval value failed for LED: " + inet + " to 70 \n"},
        {"netdev device", 5, 2, netdev(1, -1, 70, "ppp0"), inet + "/device_name", "write",
         on("internet_led", {{"trigger", "netdev"}, {"mode", "link "}, {"interval", "70"}}),
         "LED_TriggerNetDev: Setting device name failed for LED: " + inet + " to ppp0 \n"},
        {"generic trigger", 8, 4, generic(1), dect + "/trigger", "open", {},
         "LED_TriggerGeneric: Setting Trigger type as heartbeat failed for LED: " + dect + " \n"},
        {"generic brightness", 8, 5, generic(255), dect + "/brightness", "write",
         on("dect_led", {{"trigger", "default-on"}}),
         "LED_TriggerGeneric: Setting Brightness value failed for LED: " + dect + " to 255 \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // For example "fault.write." followed by the path of the brightness file.
        const std::string fault = std::string("fault.") + c.fault + "." + c.failing;
        sb.set(fault, "5");
        sb.clear_events();
        EXPECT_EQ(DORN_LEDSetAttribute(c.led, c.type, &c.record), -1);
        // Removed right after the request, before anything is checked. The first two cases fail
        // the same trigger file in different operations and would otherwise mix.
        sb.unset(fault);
        // A write may be on record for the failing attribute itself, since a close fault strikes
        // after the bytes were sent. Dropping that attribute lets one list, the steps before the
        // failure, serve all three kinds of fault.
        Writes writes;
        for (const auto &w : led_writes())
            if (kLeds + w.first != c.failing) writes.push_back(w);
        const Lines errors = log(3);
        // A failed close is reported with the write text, so only "open" selects the other word.
        Lines want{"LED_SetAttribute: Error while " + std::string(std::strcmp(c.fault, "open") == 0 ? "opening" : "writing into") +
                   " file :" + c.failing + " \n"};
        // A failing timer trigger has no step message and gives two error lines; the other steps
        // give three.
        if (!c.step.empty()) want.push_back(c.step);
        want.push_back(type_failure(c.type));
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(errors, want);
    }
}

// The debug trail of one request per writer, line for line.
TEST_F(LedTest, DebugTrailOfEachWriter) {
    // The trails consist of debug lines, which need this level.
    unsystem_dornLogLevel = 7;
    const std::string bb = dir_of("broadband_led"), inet = dir_of("internet_led"), dect = dir_of("dect_led");
    struct Case {
        unsigned led, type;
        LEDAttr_cfg_t record;
        // The trails are not uniform, so each is spelled out. The netdev writer logs a path line
        // before every step, the timer writer has none for brightness, and the generic writer has
        // none for the trigger.
        Lines trail;
    } cases[] = {
        {0, LED_TRIGGER_TIMER, timer(255, 250, 125),
         {"DORN_LEDSetAttribute: Enter to Set LED Attribute \n", "LED_GetInfo:led path " + bb + " \n",
          "LED_TriggerTimer: LED path = " + bb + "/trigger\n",
          "LED_TriggerTimer: Setting Trigger type as timer for LED: " + bb + " \n",
          "LED_TriggerTimer: Setting Brightness value for LED: " + bb + " to 255 \n",
          "LED_TriggerTimer:LED path = " + bb + "/delay_on\n",
          "LED_TriggerTimer:Setting delay_on value for LED: " + bb + " to 250 .\n",
          "LED_TriggerTimer:LED path = " + bb + "/delay_off\n",
          "LED_TriggerTimer:Setting Delay_Off value for LED: " + bb + " to 125 .\n"}},
        {5, LED_TRIGGER_NETDEV, netdev(7, 100, 100, "nas0"),
         {"DORN_LEDSetAttribute: Enter to Set LED Attribute \n", "LED_GetInfo:led path " + inet + " \n",
          "LED_TriggerNetDev: LED path = " + inet + "/trigger\n",
          "LED_TriggerNetDev: Setting Trigger type as netdev for LED: " + inet + " \n",
          "LED_TriggerNetDev: LED path = " + inet + "/mode\n",
          "LED_TriggerNetDev: Setting mode for the LED: " + inet + " to 7 \n",
          "LED_TriggerNetDev: LED path = " + inet + "/brightness\n",
          "LED_TriggerNetDev: Setting Brightness value for LED: " + inet + " to 100 \n",
          "LED_TriggerNetDev: LED path = " + inet + "/interval\n",
          "LED_TriggerNetDev: Setting Interval value for LED: " + inet + " to 100 \n",
          "LED_TriggerNetDev: LED path = " + inet + "/device_name\n",
          "LED_TriggerNetDev: Setting device name for LED: " + inet + " to nas0 \n"}},
        {8, LED_TRIGGER_DEFAULT, generic(255),
         {"DORN_LEDSetAttribute: Enter to Set LED Attribute \n", "LED_GetInfo:led path " + dect + " \n",
          "LED_TriggerGeneric: Setting Trigger type as default-on for LED: " + dect + " \n",
          "LED_TriggerGeneric: LED path = " + dect + "/brightness\n",
          "LED_TriggerGeneric: Setting Brightness value for LED: " + dect + " to 255 \n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        sb.clear_events();
        EXPECT_EQ(DORN_LEDSetAttribute(c.led, c.type, &c.record), 0);
        // Uses the unfiltered log, so a stray line at any level breaks the comparison; the loop
        // below then checks that each line has debug priority.
        EXPECT_EQ(log_all(), c.trail);
        for (const auto &l : sb.syslog()) EXPECT_EQ(l.priority, 7) << l.text;
    }
}

// The writers called directly, as clients may.
TEST_F(LedTest, WritersCanBeCalledDirectly) {
    // Sets which triggers the simulated kernel has registered. "transient" is on the list though
    // no request type stands for it, and "oneshot" is left out for the refusal below.
    sb.set("led.triggers", "timer netdev transient");
    const LEDAttr_cfg_t t = timer(3, 4, 5);
    EXPECT_EQ(LED_TriggerTimer(2, &t), 0);
    const LEDAttr_cfg_t n = netdev(2, -1, 9, "eth0_1");
    EXPECT_EQ(LED_TriggerNetDev(3, &n), 0);
    const LEDAttr_cfg_t g = generic(7);
    // The generic writer takes any trigger name as text, so a direct caller can reach triggers
    // that the numbered types do not offer.
    EXPECT_EQ(LED_TriggerGeneric(4, "transient", &g), 0);
    // The events were not cleared between the three calls, so this also fixes that each writer
    // finishes its own LED before the next begins.
    EXPECT_EQ(led_writes(), (Writes{{"voip0_led/trigger", "timer"},
                                    {"voip0_led/brightness", "3"},
                                    {"voip0_led/delay_on", "4"},
                                    {"voip0_led/delay_off", "5"},
                                    {"voip1_led/trigger", "netdev"},
                                    {"voip1_led/mode", "rx "},
                                    {"voip1_led/interval", "9"},
                                    {"voip1_led/device_name", "eth0_1"},
                                    {"lte_led/trigger", "transient"},
                                    {"lte_led/brightness", "7"}}));
    EXPECT_EQ(dorntest::led_trigger(sb, "lte_led"), "transient");
    // An empty name is not handled like a null one: it gets as far as the attribute write and
    // fails there, with two error lines.
    EXPECT_EQ(LED_TriggerGeneric(4, "", &g), -1);
    // A trigger the kernel has not registered is refused when its name is written.
    EXPECT_EQ(LED_TriggerGeneric(4, "oneshot", &g), -1);
    // Both refused names leave the earlier trigger active.
    EXPECT_EQ(dorntest::led_trigger(sb, "lte_led"), "transient");
    // Covers the whole test, so the three successful calls logged no errors. The double space in
    // the second line is where the empty name was inserted. No type line follows, as that comes
    // from the request function, which is not used here.
    EXPECT_EQ(log(3), (Lines{"LED_SetAttribute: Error while writing into file :" + dir_of("lte_led") + "/trigger \n",
                             "LED_TriggerGeneric: Setting Trigger type as  failed for LED: " + dir_of("lte_led") + " \n",
                             "LED_SetAttribute: Error while writing into file :" + dir_of("lte_led") + "/trigger \n",
                             "LED_TriggerGeneric: Setting Trigger type as oneshot failed for LED: " + dir_of("lte_led") + " \n"}));
}

}  // namespace
