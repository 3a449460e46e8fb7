// Bad input at every entry: null pointers, unterminated and over-long names,
// ids, states, trigger types, modes and tc modes out of range, and registry
// files and keys that other programs could hand the library. Every call must
// answer with its failure status, touch nothing it should not, and not crash
// (this suite also runs under AddressSanitizer and UBSan).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "sim.h"
#include "sysdorn.h"

namespace {

constexpr const char *kRegistry = "/tmp/interfaces.txt";
constexpr const char *kRegistryTmp = "/tmp/interfaces.txt.tmp";

struct BadInput : ::testing::Test {
    sim::Sandbox sb;
    uint16_t saved_level = unsystem_dornLogLevel;
    uint16_t saved_type = unsystem_dornLogType;

    // Every message is formatted, so a bad argument reaches the formatter too.
    void SetUp() override {
        unsystem_dornLogLevel = 7;
        unsystem_dornLogType = DORN_LOGTYPE_SYSLOG;
    }
    void TearDown() override {
        unsystem_dornLogLevel = saved_level;
        unsystem_dornLogType = saved_type;
    }
};

// ------------------------------------------------------------------ registry files and keys

// Other programs write the registry too; a NUL byte in one of their lines
// once cut the line short, glued the next line onto it and hid the key's line.
TEST_F(BadInput, RegistryCarriesLinesWithNulBytesByteForByte) {
    using namespace std::string_literals;
    struct Case {
        const char *name;
        std::string content;
        const char *read;  // dorn_getIfData("LAN") before the update; nullptr: none
        std::string expected;
    } cases[] = {
        {"NUL inside a foreign line", "x\0y\nLAN=1\n"s, "1\n", "x\0y\nLAN=5\n"s},
        {"NUL at a line start", "\0LAN=1\nLAN=2\n"s, "2\n", "\0LAN=1\nLAN=5\n"s},
        {"NUL-only line", "\0\n\0\nLAN=1\n"s, "1\n", "\0\n\0\nLAN=5\n"s},
        {"NUL in the last line", "LAN=1\nz\0"s, "1\n", "LAN=5\nz\0\n"s},
        {"NUL in a long foreign line", std::string(300, 'a') + "\0"s + std::string(300, 'b') + "\nLAN=1\n",
         "1\n", std::string(300, 'a') + "\0"s + std::string(300, 'b') + "\nLAN=5\n"},
        {"NUL in the key's value", "LAN=1\0junk\nB=2\n"s, "1", "LAN=5\nB=2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sb.write(kRegistry, c.content);
        const char *got = dorn_getIfData(kRegistry, "LAN");
        if (c.read == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.read);
        }
        EXPECT_EQ(dorn_setIfData(kRegistry, "LAN", 5), 0);
        EXPECT_EQ(sb.read(kRegistry), c.expected);
        EXPECT_FALSE(sb.exists(kRegistryTmp));
        got = dorn_getIfData(kRegistry, "LAN");
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, "5\n");
    }
}

// A key names one line of its own: not empty, no "=", no newline, and its
// line within the 254 characters every reader takes in one piece. Any other
// key would write a line that is some other key's, or none that it finds
// again (a cut line, appended anew at every update).
TEST_F(BadInput, RegistryRefusesKeysThatNameNoLineOfTheirOwn) {
    const std::string old = "LAN=1\n=3\nA=B=2\nA\n";
    const std::string k242(242, 'k'), k243(243, 'k'), k300(300, 'k');
    struct Case {
        std::string key;
        int value;
        bool accepted;
    } cases[] = {
        {"", 1, false},
        {"A=B", 7, false},
        {"=", 7, false},
        {"A\nB", 7, false},
        {"LAN\n", 7, false},
        {"LAN=9\nWAN", 7, false},
        {k243, INT_MIN, false},  // 243 + "=-2147483648" is 255 characters
        {k300, 0, false},
        {k242, INT_MIN, true},   // exactly 254
        {k243, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key.substr(0, 20) + " length " + std::to_string(c.key.size()));
        sb.write(kRegistry, old);
        const int rc = dorn_setIfData(kRegistry, c.key.c_str(), c.value);
        EXPECT_FALSE(sb.exists(kRegistryTmp));
        if (!c.accepted) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(sb.read(kRegistry), old);
            continue;
        }
        EXPECT_EQ(rc, 0);
        const std::string entry = c.key + "=" + std::to_string(c.value) + "\n";
        EXPECT_EQ(sb.read(kRegistry), old + entry);
        // Found again: the second update rewrites it in place.
        EXPECT_EQ(dorn_setIfData(kRegistry, c.key.c_str(), 4), 0);
        EXPECT_EQ(sb.read(kRegistry), old + c.key + "=4\n");
        const char *got = dorn_getIfData(kRegistry, c.key.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, "4\n");
    }
}

}  // namespace
