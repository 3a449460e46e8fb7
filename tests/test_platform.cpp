// Platform detection from /proc/cpuinfo, its cache, and the three
// platform-gated operations on every platform, here without a platform
// library (test_platform_lib has one). Each detection runs in a forked
// child, so it starts with an empty cache.
#include "support.h"

namespace {

using dorntest::in_child;
using dorntest::Lines;

// Shared by the fixture and the caching test, so that both write and count opens of the same
// simulated path.
constexpr const char *kCpuinfo = "/proc/cpuinfo";
constexpr const char *kCfgPath = "/opt/osmira/config/syscfg.cfg";
// The leading 2 is the log level, which log() puts before each message when called without an
// argument. The text itself ends in a line feed.
constexpr const char *kNoCpuinfo = "2 get_hw_platform:/proc/cpuinfo/ not found!\n";

struct PlatformTest : dorntest::SimTest {
    // Writes the file, or removes it for a null text.
    void cpuinfo(const char *text) {
        // Null and "" are different inputs: "" leaves an empty file, which detects as 0, while
        // null removes it, which gives -204.
        if (text == nullptr)
            sb.remove(kCpuinfo);
        else
            sb.write(kCpuinfo, text);
    }
    // Counts since the last clear_events(), and only successful opens appear in the record. Opens
    // made by a forked child are counted too, so the parent can check what detection did there.
    size_t cpuinfo_opens() const {
        size_t n = 0;
        for (const auto &e : sb.events("open"))
            if (e.fields.at(0) == kCpuinfo) ++n;
        return n;
    }
};

std::string detect() {
    // The result travels back from the child as text, which is why the expected codes below are
    // compared as strings.
    return in_child([] { return std::to_string(get_hw_platform()); });
}

TEST_F(PlatformTest, MarkersInCpuinfo) {
    // Nine complete lines, so whatever is appended starts on line ten.
    const std::string a9 = "line\nline\nline\nline\nline\nline\nline\nline\nline\n";
    // Two search ranges are pinned down here. Pelko is found on later lines and beyond the first
    // 255 characters, but the other markers count only when they lie wholly within the first 255
    // characters of line one. VARNOK has six letters: after 249 fillers it ends at character 255
    // and gives 1, after 250 it would end at 256 and gives 0.
    struct Case {
        const char *what;
        std::string text;
        int code;
    } cases[] = {
        {"first platform", "system type\t\t: VARNOK SoC\nprocessor\t: 0\n", 1},
        {"second", "MORVIK\n", 2},
        {"fourth", "TANSEK rev 2\n", 4},
        {"fifth", "RUNDAL\n", 5},
        {"sixth, first line without line feed", "FESKOR", 6},
        {"marker order: VARNOK before MORVIK", "MORVIK VARNOK\n", 1},
        {"marker order: TANSEK before FESKOR", "FESKOR TANSEK\n", 4},
        {"first-line markers before Pelko", "FESKOR Pelko\n", 6},
        {"Pelko on the first line", "cpu: Pelko\n", 3},
        {"Pelko on the tenth line", a9 + "vendor Pelko\n", 3},
        {"other markers count on the first line only", "cpu model\nVARNOK\n", 0},
        {"a later first-line marker does not hide Pelko", "cpu\nMORVIK Pelko\n", 3},
        {"markers are case-sensitive", "varnok Varnok pelko\n", 0},
        {"no marker", "processor : 0\nmodel : x\n", 0},
        {"empty file", "", 0},
        {"marker ending at the 255th character", std::string(249, 'x') + "VARNOK\n", 1},
        {"marker crossing the 255th character", std::string(250, 'x') + "VARNOK\n", 0},
        {"marker past the 255th character, only Pelko seen",
         std::string(255, 'x') + "VARNOK Pelko\n", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cpuinfo(c.text.c_str());
        // Clearing comes after the write, so the log checked below holds only what detection
        // itself produced.
        sb.clear_events();
        EXPECT_EQ(detect(), std::to_string(c.code));
        EXPECT_EQ(log(), Lines{});
    }
    cpuinfo(nullptr);
    sb.clear_events();
    // A missing file is an error with its own code and a log line, unlike a readable file without
    // a marker, which gives 0 silently.
    EXPECT_EQ(detect(), "-204");
    EXPECT_EQ(log(), Lines{kNoCpuinfo});
}

TEST_F(PlatformTest, OnlyAFoundPlatformIsCached) {
    cpuinfo("VARNOK\n");
    // All three calls must share one child, because the cache lives in process memory and ends
    // with it. The file is gone after the first call, so the later answers can only come from the
    // cache.
    EXPECT_EQ(in_child([this] {
                  std::string out = std::to_string(get_hw_platform());
                  sb.remove(kCpuinfo);
                  return out + " " + std::to_string(get_hw_platform()) + " " + std::to_string(get_hw_platform());
              }),
              "1 1 1");
    EXPECT_EQ(cpuinfo_opens(), 1u);
    EXPECT_EQ(log(), Lines{});

    // Without this the open counted in the first half would be added to the second half's total.
    sb.clear_events();
    // Call one finds no file and gives -204, call two reads a file without a marker and gives 0,
    // and call three reads RUNDAL and gives 5. Neither of the first two results sticks. Call four
    // would give 2 if it read the file again, so its 5 comes from the cache.
    EXPECT_EQ(in_child([this] {
                  std::string out = std::to_string(get_hw_platform());
                  sb.write(kCpuinfo, "nothing here\n");
                  out += " " + std::to_string(get_hw_platform());
                  sb.write(kCpuinfo, "RUNDAL\n");
                  out += " " + std::to_string(get_hw_platform());
                  sb.write(kCpuinfo, "MORVIK\n");
                  return out + " " + std::to_string(get_hw_platform());
              }),
              "-204 0 5 5");
    EXPECT_EQ(cpuinfo_opens(), 2u);  // the failed open is not recorded as an open
    EXPECT_EQ(log(), Lines{kNoCpuinfo});
}

// The three gated operations in one child per platform: "accel|buffer|brcfg".
std::string gated() {
    // A platform found by the first operation serves the other two from the cache. With no cpuinfo
    // nothing is cached, so each operation detects again and the missing-file message appears
    // three times.
    return in_child([] {
        int dummy = 0;
        const int accel = dorn_CfgBridgeAccel(&dummy);
        // The text survives when the platform does not write the buffer, which tells "not touched"
        // apart from "true" and "false".
        char buf[8] = "unset";
        dorn_updateLinkEnable(buf);
        const int br = dorn_set_brCfg(1, 2, 3, 4);
        return std::to_string(accel) + "|" + buf + "|" + std::to_string(br);
    });
}

TEST_F(PlatformTest, GatedOperationsOnEachPlatform) {
    const std::string accel_none =
        "6 dorn_CfgBridgeAccel:nothing to be done for this platform for DORN config bridge acceleration!!\n";
    const std::string accel_failed = "3 dorn_CfgBridgeAccel:DORN config bridge acceleration failed with error code:-1!!\n";
    const std::string link_none = "6 dorn_updateLinkEnable:nothing to be done for this platform!!\n";
    const std::string br_none = "6 dorn_set_brCfg:nothing to be done for this platform!!\n";
    struct Case {
        const char *cpuinfo;
        const char *result;
        Lines log;
    } cases[] = {
        {"VARNOK\n", "0|unset|0", {accel_none, link_none, br_none}},
        {"MORVIK\n", "0|unset|0", {accel_none, link_none, br_none}},
        {"Pelko\n", "0|unset|0", {accel_none, link_none, br_none}},
        // Without a platform library the bridge operations count as failed with -1.
        {"TANSEK\n", "-1|unset|0", {accel_failed, link_none, br_none}},
        {"RUNDAL\n", "0|unset|0", {accel_none, link_none, br_none}},
        {"FESKOR\n", "-1|true|-1", {accel_failed}},
        {"nothing\n", "0|unset|0", {accel_none, link_none, br_none}},
        {nullptr, "0|unset|0", {kNoCpuinfo, accel_none, kNoCpuinfo, link_none, kNoCpuinfo, br_none}},
    };
    // Makes the sixth platform answer "true". Without the file it would answer "false" and add two
    // failure messages to the expected log.
    sb.write(kCfgPath, "primarywan=1\n");
    for (const auto &c : cases) {
        // The last case has a null cpuinfo, which must not reach the trace as a string.
        SCOPED_TRACE(c.cpuinfo ? c.cpuinfo : "no cpuinfo");
        cpuinfo(c.cpuinfo);
        sb.clear_events();
        EXPECT_EQ(gated(), c.result);
        EXPECT_EQ(log(), c.log);
    }
}

// The value is compared as a number, so 0001 counts as 1, and the key must match in full, so
// secondarywan does not count. A file that cannot be opened gives "false" plus two messages, not
// an untouched buffer.
TEST_F(PlatformTest, LinkEnableOnTheSixthPlatformReadsPrimaryWan) {
    cpuinfo("FESKOR\n");
    struct Case {
        const char *config;  // null: no file
        const char *buf;
        Lines log;
    } cases[] = {
        {"primarywan=1\n", "true", {}},
        {"primarywan=2\n", "false", {}},
        {"wanphy=1\nprimarywan=0001\n", "true", {}},
        {"secondarywan=1\n", "false", {}},
        {nullptr, "false",
         {"2 SysGet:File open error for /opt/osmira/config/syscfg.cfg!!!\n",
          "7 dorn_sys_get:DORN Get configuration Failed!!\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config ? c.config : "no file");
        if (c.config)
            sb.write(kCfgPath, c.config);
        else
            sb.remove(kCfgPath);
        sb.clear_events();
        // All eight bytes come back, terminator included, so a write past the terminator would
        // show. For "true" the expected bytes are four letters, a NUL and three z; for "false"
        // they are five letters, a NUL and two z.
        EXPECT_EQ(in_child([] {
                      char buf[8];
                      memset(buf, 'z', sizeof buf);
                      dorn_updateLinkEnable(buf);
                      return std::string(buf, sizeof buf);
                  }),
                  std::string(c.buf) + '\0' + std::string(sizeof(char[8]) - strlen(c.buf) - 1, 'z'));
        EXPECT_EQ(log(), c.log);
    }
    // No buffer: nothing is written and nothing breaks.
    EXPECT_EQ(in_child([] {
                  dorn_updateLinkEnable(nullptr);
                  return std::string("ok");
              }),
              "ok");
}

}  // namespace
