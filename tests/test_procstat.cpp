// Processor statistics: the modules and node of init and uninit, the exact
// counter request, each selection's offsets, and the positive failure codes.
#include "support.h"

#include <cerrno>
#include <fcntl.h>

#include "drivers.h"

namespace {

using dorntest::bytes_of;
using dorntest::Lines;

// Differs from the driver's default answers, 0x1000 plus a small offset, so a counter that was
// never written can be recognised.
constexpr uint64_t kUntouched = 0xdeadbeefcafef00dull;

struct ProcstatTest : dorntest::SimTest {
    // Creates only the device node, without loading modules, and then drops the events and log
    // lines this caused. The ASSERT leaves just this helper on failure; the calling test would go
    // on.
    void make_node() {
        Mknod_cfg_t node = {"/dev/kvoevent", KVO_MAJOR, KVO_MINOR, 0};
        ASSERT_EQ(dorn_sys_mknod(&node), 0);
        sb.clear_events();
    }
    // Prefills the counters so that each test can tell copied values from slots left alone.
    ProcessorStats_t stats(uint32_t select, uint32_t param = 0) const {
        ProcessorStats_t s;
        for (auto &c : s.ullCounters) c = kUntouched;
        s.nSelect = select;
        s.nParam = param;
        return s;
    }
};

TEST_F(ProcstatTest, InitLoadsBothModulesAndMakesTheNode) {
    EXPECT_EQ(dorn_processorstat_init(), 0);
    // The loaded list shows module names without the .ko suffix that the insmod and rmmod events
    // and the messages use. The order is the load order.
    EXPECT_EQ(sb.loaded_modules(), (std::vector<std::string>{"kvostat_noIRQ", "kvoevent_collect"}));
    const auto nodes = sb.events("mknod");
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].fields.at(0), "/dev/kvoevent");
    // 0x2000 marks a character device and 0x1b6 is octal 0666, read and write for everyone.
    EXPECT_EQ(std::stoul(nodes[0].fields.at(1), nullptr, 16), 0x21b6u);
    // The device number holds the major number above the low eight bits: major 350, minor 0.
    EXPECT_EQ(std::stoul(nodes[0].fields.at(2), nullptr, 16), 350u << 8);
    EXPECT_EQ(log(), (Lines{"6 dorn_sys_generic_load:insmod of kvostat_noIRQ.ko Successful!\n",
                            "6 dorn_sys_generic_load:insmod of kvoevent_collect.ko Successful!\n",
                            "6 Processor_init:insmod for processor moudles successful.\n",
                            "7 dorn_sys_mknod: make nod created for /dev/kvoevent\n",
                            "6 Processor_init:make nod processor moudles successful.\n",
                            "6 dorn_processorstat_init:Loading processor moudles successful.\n"}));

    // Again: the modules are found loaded, the node exists, the modules stay.
    sb.clear_events();
    // A second init is not harmless to the result: modules already loaded are accepted, but
    // creating the existing node fails and makes the whole call return -1. Nothing is unloaded on
    // that path.
    EXPECT_EQ(dorn_processorstat_init(), -1);
    EXPECT_EQ(sb.events("insmod").size(), 0u);
    EXPECT_EQ(sb.loaded_modules(), (std::vector<std::string>{"kvostat_noIRQ", "kvoevent_collect"}));
    EXPECT_EQ(log(), (Lines{"7 check_loaded_modules:module  kvostat_noIRQ.ko found!! \n",
                            "6 dorn_sys_generic_load:Module kvostat_noIRQ.ko already loaded! no need to insmod.\n",
                            "7 check_loaded_modules:module  kvoevent_collect.ko found!! \n",
                            "6 dorn_sys_generic_load:Module kvoevent_collect.ko already loaded! no need to insmod.\n",
                            "6 Processor_init:insmod for processor moudles successful.\n",
                            "2 dorn_sys_mknod: make nod failed!!\n",
                            "2 Processor_init:make nod for processor moudles failed!\n",
                            "2 dorn_processorstat_init:Loading processor moudles failed!\n"}));
}

TEST_F(ProcstatTest, AModuleThatDoesNotLoadStopsInitBeforeTheNode) {
    // The simulated insmod fails with error 2. The code reaches the caller as -2, and the first
    // module stays loaded because a failed init does not roll back.
    sb.set("vekt.insmod.kvoevent_collect.ko", "-2");
    EXPECT_EQ(dorn_processorstat_init(), -2);
    EXPECT_EQ(sb.events("mknod").size(), 0u);
    EXPECT_EQ(sb.loaded_modules(), std::vector<std::string>{"kvostat_noIRQ"});
    EXPECT_EQ(log(), (Lines{"6 dorn_sys_generic_load:insmod of kvostat_noIRQ.ko Successful!\n",
                            "2 dorn_sys_generic_load:module kvoevent_collect.ko insmod failure with error code: " +
                                std::string(strerror(2)) + "\n",
                            "2 Processor_init:Processor module load failed!\n",
                            "2 dorn_processorstat_init:Loading processor moudles failed!\n"}));
}

TEST_F(ProcstatTest, UninitUnloadsInReverseAndLeavesTheNode) {
    // Used as set-up only; it loads both modules and makes the node, whose survival is checked
    // after the unload.
    ASSERT_EQ(Processor_init(), 0);
    sb.clear_events();
    EXPECT_EQ(dorn_processorstat_uninit(), 0);
    const auto rm = sb.events("rmmod");
    ASSERT_EQ(rm.size(), 2u);
    EXPECT_EQ(rm[0].fields.at(0), "kvoevent_collect.ko");
    EXPECT_EQ(rm[1].fields.at(0), "kvostat_noIRQ.ko");
    EXPECT_EQ(sb.loaded_modules(), std::vector<std::string>{});
    EXPECT_TRUE(sb.exists("/dev/kvoevent"));
    EXPECT_EQ(log(), (Lines{"7 check_loaded_modules:module  kvoevent_collect.ko found!! \n",
                            "6 dorn_sys_generic_unload:Module kvoevent_collect.ko is sucessfully unloaded.\n",
                            "7 check_loaded_modules:module  kvostat_noIRQ.ko found!! \n",
                            "6 dorn_sys_generic_unload:Module kvostat_noIRQ.ko is sucessfully unloaded.\n",
                            "6 dorn_processorstat_uninit:Unloading processor moudles successful.\n"}));

    // Nothing loaded any more.
    sb.clear_events();
    // With nothing to unload the call fails, so a caller cannot treat a repeated uninit as a
    // success.
    EXPECT_EQ(dorn_processorstat_uninit(), -1);
    EXPECT_EQ(log(), (Lines{"2 Processor_uninit:Processor module unload failed!\n",
                            "2 dorn_processorstat_uninit:Unloading processor moudles failed!\n"}));
}

TEST_F(ProcstatTest, TheRequestCarriesParamAndPlatform) {
    make_node();
    // The selection is not part of the request: the expected bytes below hold only the parameter
    // and the platform, and everything else is zero. Choosing among the counters happens after the
    // driver has answered.
    ProcessorStats_t s = stats(1, 0x11223344u);
    EXPECT_EQ(dorn_processorstat_get(&s), 0);
    const auto sent = ioctls("kvoevent");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, KVO_CMD_GET_COUNTERS);
    KVOCounters_t want;
    // The comparison is byte by byte, so padding and unused fields have to be zero as well.
    memset(&want, 0, sizeof want);
    want.nParam = 0x11223344u;
    want.nPlatform = PLATFORM_VARNOK;
    EXPECT_EQ(sent[0].bytes, bytes_of(want));
    EXPECT_EQ(log(), Lines{});
    for (const auto &e : sb.events("open")) {
        if (e.fields.at(0) == "/dev/kvoevent") {
            // Close-on-exec keeps the descriptor from leaking into programs the process starts
            // later. The simulator records the open flags as hexadecimal text.
            EXPECT_NE(std::stoul(e.fields.at(1), nullptr, 16) & O_CLOEXEC, 0u);
        }
    }
}

TEST_F(ProcstatTest, EachSelectionCopiesItsSixCounters) {
    make_node();
    // By default the driver answers the counter at record offset o with 0x1000 + o.
    struct Case {
        // Each selection takes three pairs of neighbouring 8-byte counters, the pairs 48 bytes
        // apart, and the next selection starts 16 bytes further on. Selection 1 begins at 8, so
        // its pairs start at 8, 56 and 104; selection 2 begins at 24, giving 24, 72 and 120.
        uint32_t select;
        uint64_t offsets[6];  // 0: left untouched
    } cases[] = {
        {1, {8, 16, 56, 64, 104, 112}},
        {2, {24, 32, 72, 80, 120, 128}},
        {3, {40, 48, 88, 96, 136, 144}},
        {0, {}},
        {4, {}},
        {0xffffffffu, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.select);
        sb.clear_events();
        ProcessorStats_t s = stats(c.select);
        // An unknown selection is not an error: the driver is still asked, the result is 0 and the
        // caller's counters keep their old contents.
        EXPECT_EQ(stats_counter(&s), 0);
        EXPECT_EQ(ioctls("kvoevent").size(), 1u);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(s.ullCounters[i], c.offsets[i] != 0 ? 0x1000 + c.offsets[i] : kUntouched) << i;
        EXPECT_EQ(s.nSelect, c.select);
    }
    // Counters the driver chose: the full 64 bits reach the caller.
    std::string values;
    for (int i = 0; i < 18; ++i) values += (i ? " " : "") + std::to_string(0x0102030405060700ull + static_cast<uint64_t>(i));
    sb.set("kvo.counters", values);
    ProcessorStats_t s = stats(3);
    EXPECT_EQ(stats_counter(&s), 0);
    // Positions in the list of 18 values, where position i lies at record offset 8 + 8 * i.
    // Selection 3 reads offsets 40, 48, 88, 96, 136 and 144, which are positions 4, 5, 10, 11, 16
    // and 17.
    const int index[6] = {4, 5, 10, 11, 16, 17};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s.ullCounters[i], 0x0102030405060700ull + static_cast<uint64_t>(index[i])) << i;
}

TEST_F(ProcstatTest, FailedReadsReturnPositiveCodesAndLeaveTheCountersAlone) {
    ProcessorStats_t s = stats(2);
    // No node exists yet, so the open fails and its errno, 2, comes back as a positive number
    // before any ioctl is made.
    EXPECT_EQ(dorn_processorstat_get(&s), 2);
    EXPECT_EQ(ioctls("kvoevent").size(), 0u);
    // The second message carries no line feed, and the expected text has to match that exactly.
    EXPECT_EQ(log(), (Lines{"2 stats_counter:open PROCESSOREVENT_DEVICE FD failed Error : " + std::string(strerror(2)) + "\n",
                            "2 dorn_processorstat_get:Failed to fetch Processor stats!!"}));
    for (auto c : s.ullCounters) EXPECT_EQ(c, kUntouched);

    make_node();
    sb.set(dorntest::ioctl_result(KVO_CMD_GET_COUNTERS), "-1");
    // A failed ioctl passes on its own return value, here -1, while errno appears only in the
    // message. Callers therefore have to test for nonzero, not for a positive code.
    EXPECT_EQ(dorn_processorstat_get(&s), -1);
    EXPECT_EQ(ioctls("kvoevent").size(), 1u);
    EXPECT_EQ(log(), (Lines{"3 stats_counter:IOCTL Call Counter for Processor stats failed: " +
                                std::string(strerror(EINVAL)) + "\n",
                            "2 dorn_processorstat_get:Failed to fetch Processor stats!!"}));
    for (auto c : s.ullCounters) EXPECT_EQ(c, kUntouched);

    sb.clear_events();
    // A positive ioctl result counts as a failure too: it is returned unchanged and no counter is
    // copied.
    sb.set("ioctl.result.0x40055e00", "5");
    EXPECT_EQ(stats_counter(&s), 5);
    for (auto c : s.ullCounters) EXPECT_EQ(c, kUntouched);

    sb.clear_events();
    // A null record is rejected before the driver is asked, and without a log line.
    EXPECT_EQ(stats_counter(nullptr), EINVAL);
    EXPECT_EQ(ioctls("kvoevent").size(), 0u);
    EXPECT_EQ(log(), Lines{});
}

}  // namespace
