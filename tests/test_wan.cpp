// WAN switch-over and DSL line-mode changes: the exact commands and log lines.
#include "support.h"

namespace {

using dorntest::Lines;

struct WanTest : dorntest::SimTest {};

constexpr const char *kInsmod = "insmod /lib/modules/*/xdsl_tc.ko";

// Modes 2, 3 and 4 each give insmod and then one echo that differs by mode, while any other value
// in the table still returns 0 and leaves just the log line. The neighbours 1 and 5 pin both ends
// of the accepted range.
TEST_F(WanTest, LineModeLoadsTheLineModuleAndSwitchesTheDriver) {
    struct Case {
        uint32_t mode;
        const char *echo;  // null: no command at all
    } cases[] = {
        {2, "echo load  0 > /proc/driver/osm_xdsl/tc_switch"},
        {3, "echo load ptm 0 > /proc/driver/osm_xdsl/tc_switch"},
        {4, "echo load atm 0 > /proc/driver/osm_xdsl/tc_switch"},
        {0, nullptr},
        {1, nullptr},
        {5, nullptr},
        {1000, nullptr},
        {0xffffffffu, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        sb.clear_events();
        EXPECT_EQ(Varnok_module_load(c.mode), 0);
        // The mode is logged as a signed number, so 0xffffffff is expected as "-1"; the cast
        // builds the same text.
        const std::string mode_line = "7 Varnok_module_load:new tc mode = " + std::to_string(static_cast<int>(c.mode)) + "\n";
        if (c.echo == nullptr) {
            EXPECT_EQ(sb.commands(), std::vector<std::string>{});
            EXPECT_EQ(log(), Lines{mode_line});
            continue;
        }
        // The comparison is exact and ordered: the module has to be loaded before the switch is
        // written.
        EXPECT_EQ(sb.commands(), (std::vector<std::string>{kInsmod, c.echo}));
        for (const auto &e : sb.events("command")) EXPECT_EQ(e.fields.at(1), "system");
        EXPECT_EQ(log(), (Lines{mode_line, std::string("7 Varnok_module_load:") + kInsmod + "\n",
                                std::string("7 Varnok_module_load:") + c.echo + "\n"}));
    }
}

// Both commands are given failing statuses, yet each load returns 0 and the pair is issued again
// in full.
TEST_F(WanTest, CommandResultsAreNotLookedAt) {
    // The second load finds the module loaded: insmod fails, the switch still goes out.
    sb.set(std::string("cmd.status.") + kInsmod, "1");
    sb.set("cmd.status.echo load", "2");
    EXPECT_EQ(Varnok_module_load(3), 0);
    EXPECT_EQ(Varnok_module_load(3), 0);
    EXPECT_EQ(sb.commands(), (std::vector<std::string>{kInsmod, "echo load ptm 0 > /proc/driver/osm_xdsl/tc_switch",
                                                       kInsmod, "echo load ptm 0 > /proc/driver/osm_xdsl/tc_switch"}));
    // This entry point ends in the same loader, as the Varnok_module_load prefix of the last log
    // line shows.
    EXPECT_EQ(dorn_sys_load(4), 0);
    EXPECT_EQ(log().back(), "7 Varnok_module_load:echo load atm 0 > /proc/driver/osm_xdsl/tc_switch\n");
}

TEST_F(WanTest, UnloadAndSwitchOverOnlyReport) {
    for (uint32_t mode : {0u, 2u, 3u, 4u, 77u}) {
        SCOPED_TRACE(mode);
        sb.clear_events();
        EXPECT_EQ(Varnok_module_unload(mode), 0);
        EXPECT_EQ(sb.commands(), std::vector<std::string>{});
        EXPECT_EQ(log(), Lines{"7 Varnok_module_unload:old tc mode = " + std::to_string(mode) + "\n"});
    }
    sb.clear_events();
    int mode = -3;
    EXPECT_EQ(Varnok_wanSWO(&mode), 0);
    EXPECT_EQ(mode, -3);
    EXPECT_EQ(Varnok_wanSWO(nullptr), 0);
    // From here the threshold is below 7, so the three calls that follow must add nothing to the
    // log.
    unsystem_dornLogLevel = 6;
    mode = 2;
    EXPECT_EQ(Varnok_wanSWO(&mode), 0);
    EXPECT_EQ(Varnok_module_load(9), 0);
    EXPECT_EQ(Varnok_module_unload(9), 0);
    // One line covers everything since the last clear: the null call logs nothing, and -3 comes
    // from the first call, made before the threshold dropped.
    EXPECT_EQ(log(), Lines{"7 Varnok_wanSWO:new wan mode = -3\n"});
    EXPECT_EQ(sb.commands(), std::vector<std::string>{});
}

}  // namespace
