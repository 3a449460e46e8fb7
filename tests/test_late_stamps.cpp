// Files stamped past 2038 (a gateway clock once set wrong leaves such stamps
// on flash): the configuration file and the interface registry must still be
// read and replaced, also by a 32-bit build. This test is built with 64-bit
// time so that it can stamp them.
#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace {

constexpr const char *kCfg = "/opt/osmira/config/syscfg.cfg";
constexpr const char *kRegistry = "/tmp/interfaces.txt";
constexpr const char kCfgText[] =
    "primarywan=1\nsecondarywan=2\nsecActivewan=0\nqosEnable=1\nipv6Ena=1\nwanlteEna=0\nwanphy=3\n";
// 2040-01-01 00:00:00 UTC.
constexpr long long k2040 = 2208988800LL;

static_assert(sizeof(time_t) == 8, "the test stamps files past 2038");

struct LateStampTest : dorntest::SimTest {
    // Stamps the file and its directory (access and modification) at 2040.
    void stamp(const char *path) {
        const struct timespec at[2] = {{static_cast<time_t>(k2040), 0}, {static_cast<time_t>(k2040), 0}};
        const std::string file = sb.host(path);
        for (const std::string &host : {file, file.substr(0, file.rfind('/'))}) {
            ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), at, 0), 0) << host;
            struct stat st {};
            ASSERT_EQ(stat(host.c_str(), &st), 0) << host;
            ASSERT_EQ(static_cast<long long>(st.st_mtime), k2040) << host;
        }
    }
};

TEST_F(LateStampTest, ConfigurationFileIsReadAndReplaced) {
    sb.write(kCfg, kCfgText);
    stamp(kCfg);

    SysCfg_t got = {9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(SysGet(&got), 0);
    EXPECT_EQ(got.wanphy, 3);
    EXPECT_EQ(got.secondarywan, 2);

    SysCfg_t changed = {0, 0, 0, 0, 0, 0, 4};
    EXPECT_EQ(SysUpdate(&changed, SYSCFG_FIELD_WANPHY), 0);
    EXPECT_EQ(sb.read(kCfg), "primarywan=1\nsecondarywan=2\nsecActivewan=0\nqosEnable=1\nipv6Ena=1\nwanlteEna=0\nwanphy=4\n");

    stamp(kCfg);
    SysCfg_t whole = {5, 6, 1, 0, 0, 1, 7};
    EXPECT_EQ(SysSet(&whole), 0);
    EXPECT_EQ(sb.read(kCfg), "primarywan=5\nsecondarywan=6\nsecActivewan=1\nqosEnable=0\nipv6Ena=0\nwanlteEna=1\nwanphy=7\n");
    EXPECT_EQ(log(), dorntest::Lines{});
}

TEST_F(LateStampTest, RegistryIsReadAndUpdated) {
    sb.write(kRegistry, "LAN=1\nWIFI5=3\n");
    stamp(kRegistry);

    const char *value = dorn_getIfData(kRegistry, "WIFI5");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "3\n");

    EXPECT_EQ(dorn_setIfData(kRegistry, "LAN", 0), 0);
    EXPECT_EQ(sb.read(kRegistry), "LAN=0\nWIFI5=3\n");
    EXPECT_EQ(log(), dorntest::Lines{});
}

}  // namespace
