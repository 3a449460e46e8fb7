// Offload engine start and stop: the four start records byte for byte, the
// driver's maxima and the defaults, each failing step, the timing lines.
#include "support.h"

#include <cstdio>

#include "drivers.h"

namespace {

using dorntest::Lines;

std::string zeros(size_t n) { return std::string(n, '\0'); }

// A 32-bit field at `off`, in the target's byte order.
void put32(std::string &rec, size_t off, uint32_t v) { memcpy(&rec[off], &v, sizeof v); }

// The parts of the INIT record that the cases vary. Rows are filled by position, so a reordered
// field would silently shift every expected value in the table below.
struct InitFields {
    uint32_t flags;
    int32_t lan, wan, mcast, br, min_hits, mtu;
    uint8_t mib;
};

// Builds the expected INIT record from 2112 zero bytes and then fills the named offsets, so an
// equality check also demands that all other bytes are zero. The flags word is written twice, at 0
// and at 4, and mib is a single byte at 2108, not a 32-bit field.
std::string init_record(const InitFields &f) {
    std::string r = zeros(2112);
    put32(r, 0, f.flags);
    put32(r, 4, f.flags);
    put32(r, 2072, static_cast<uint32_t>(f.lan));
    put32(r, 2076, static_cast<uint32_t>(f.wan));
    put32(r, 2080, static_cast<uint32_t>(f.mcast));
    put32(r, 2084, static_cast<uint32_t>(f.br));
    put32(r, 2088, static_cast<uint32_t>(f.min_hits));
    put32(r, 2100, static_cast<uint32_t>(f.mtu));
    r[2108] = static_cast<char>(f.mib);
    return r;
}

// Packs 32-bit values back to back in memory order, so words({3, 4095}) is an eight-byte record.
std::string words(std::initializer_list<int32_t> v) {
    std::string r;
    for (int32_t x : v) r.append(reinterpret_cast<const char *>(&x), sizeof x);
    return r;
}

struct EngineTest : dorntest::SimTest {
    std::vector<sim::Ioctl> ofl() const { return ioctls("qel_ofl"); }
    std::vector<uint32_t> requests() const {
        std::vector<uint32_t> out;
        for (const auto &i : ofl()) out.push_back(i.request);
        return out;
    }
    // The fault stays in force until it is unset; clear_events does not lift it.
    void fail(uint32_t request) { sb.set(dorntest::ioctl_result(request), "-1"); }
};

// ------------------------------------------------------------------ start records

struct StartCase {
    const char *what;
    const char *maxima;  // ofl.max, null for the driver's default
    // Positional: minimum hits, then the LAN, WAN, multicast and bridge maxima, MTU, mib, and last
    // the switch for the high flag bits.
    OFLInit_cfg_t cfg;
    InitFields sent;
};

// In the third row the bridge maximum and no other field is -1, so it takes the fourth driver
// value, 400, while -2 and 0 go out unchanged. In the last row all four maxima become 1, 2, 3, 4
// and the MTU becomes 1500, but minimum hits has no default and is sent as -1. A last field of 255
// sets the same flags as 1; 0 leaves them clear.
const StartCase kStartCases[] = {
    {"bring-up record: all defaults", nullptr, {10, -1, -1, -1, -1, -1, 0, 1},
     {0xC0000000u, 4096, 2048, 512, 1024, 10, 1500, 0}},
    {"zeros are sent as zeros", nullptr, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"only -1 selects a default", "100 200 300 400", {5, -2, 7, 0, -1, 9000, 3, 255},
     {0xC0000000u, -2, 7, 0, 400, 5, 9000, 3}},
    {"high flags off, other maxima", "1 2 3 4", {-1, -1, -1, -1, -1, -1, 255, 0}, {0, 1, 2, 3, 4, -1, 1500, 255}},
};

TEST_F(EngineTest, StartSendsMaximaInitEnableAndVlanRecords) {
    for (const auto &c : kStartCases) {
        SCOPED_TRACE(c.what);
        sb.clear_events();
        // The simulator keeps this setting between cases, so a row without maxima has to unset it
        // to see the driver's own defaults.
        if (c.maxima != nullptr) sb.set("ofl.max", c.maxima);
        else sb.unset("ofl.max");
        OFLInit_cfg_t cfg = c.cfg;
        // Taken so the test can show that resolved defaults go into the driver's record and are
        // not written back over the caller's -1 values.
        const std::string before = dorntest::bytes_of(cfg);

        EXPECT_EQ(OFLInit(&cfg), 0);

        EXPECT_EQ(dorntest::bytes_of(cfg), before);
        const auto sent = ofl();
        // Fatal on a wrong count, because the lines below index sent[0] to sent[3].
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[0].request, OFL_CMD_GET_MAX_ENTRIES);
        EXPECT_EQ(sent[0].bytes.size(), 84u);
        EXPECT_EQ(sent[1].request, OFL_CMD_INIT);
        EXPECT_EQ(sent[1].bytes, init_record(c.sent));
        EXPECT_EQ(sent[2].request, OFL_CMD_ENABLE);
        // The enable and VLAN records are the same for all rows, even those whose flags word is 0.
        EXPECT_EQ(sent[2].bytes, words({1, 1, 0}));
        EXPECT_EQ(sent[3].request, OFL_CMD_ADD_VLAN_RANGE);
        EXPECT_EQ(sent[3].bytes, words({3, 4095}));
        EXPECT_EQ(log(), (Lines {"7 OFLInit:ofl ioctl - INIT success..\n"}));
    }
}

// ------------------------------------------------------------------ failures

struct StepFailure {
    const char *what;
    uint32_t failing;
    // Counts the failing request itself, since it reaches the driver before being rejected: a
    // failed enable gives 3.
    size_t sent;  // requests that reached the driver
    const char *message;
};

const StepFailure kStepFailures[] = {
    {"maxima", OFL_CMD_GET_MAX_ENTRIES, 1, "7 OFLInit:ofl ioctl - Get MAX entry failed \n"},
    {"init", OFL_CMD_INIT, 2, "7 OFLInit:ofl ioctl - INIT failed..\n"},
    {"enable", OFL_CMD_ENABLE, 3, "7 OFLInit:oflcmd enable lan/wan failed\n"},
    {"vlan range", OFL_CMD_ADD_VLAN_RANGE, 4, "7 OFLInit:oflcmd add vlan range failed\n"},
};

TEST_F(EngineTest, AFailingRequestStopsTheStartWithItsCode) {
    const uint32_t order[] = {OFL_CMD_GET_MAX_ENTRIES, OFL_CMD_INIT, OFL_CMD_ENABLE, OFL_CMD_ADD_VLAN_RANGE};
    for (const auto &c : kStepFailures) {
        SCOPED_TRACE(c.what);
        sb.clear_events();
        fail(c.failing);
        OFLInit_cfg_t cfg {10, -1, -1, -1, -1, -1, 0, 1};

        EXPECT_EQ(OFLInit(&cfg), OFL_ERR_IOCTL);

        // The expected requests are the first c.sent entries of the normal order, which proves
        // that nothing follows the failing step.
        EXPECT_EQ(requests(), std::vector<uint32_t>(order, order + c.sent));
        char nr[64];
        // The channel logs the low byte of the request code, not the whole code.
        snprintf(nr, sizeof nr, "7 OFL_IOCTL:ioctl failed for NR %d.\n", static_cast<int>(c.failing & 0xff));
        Lines want;
        // INIT logs its success as soon as it is done, so a start that fails later, at enable or
        // VLAN range, still has that line ahead of the errors.
        if (c.failing != OFL_CMD_GET_MAX_ENTRIES && c.failing != OFL_CMD_INIT)
            want.push_back("7 OFLInit:ofl ioctl - INIT success..\n");
        want.push_back(nr);
        want.push_back(c.message);
        EXPECT_EQ(log(), want);
        // Without this the next case would stop at the earlier step: a lasting maxima fault would
        // end the "init" case after one request instead of two.
        sb.unset(dorntest::ioctl_result(c.failing));
    }
}

TEST_F(EngineTest, WithoutTheDeviceNothingIsSent) {
    sb.remove("/dev/qel_ofl");
    OFLInit_cfg_t cfg {10, -1, -1, -1, -1, -1, 0, 1};
    // The open error comes back unchanged, though the log blames the first step, the maxima query.
    EXPECT_EQ(OFLInit(&cfg), OFL_ERR_OPEN);
    EXPECT_TRUE(ofl().empty());
    EXPECT_EQ(log(), (Lines {"7 OFL_IOCTL:[/dev/qel_ofl] : open OFL device failed.\n",
                             "7 OFLInit:ofl ioctl - Get MAX entry failed \n"}));
}

TEST_F(EngineTest, NullStartRecordIsRefused) {
    EXPECT_EQ(OFLInit(nullptr), -1);
    EXPECT_TRUE(ofl().empty());
    EXPECT_TRUE(sb.syslog().empty());
}

// ------------------------------------------------------------------ timing

const std::string kArgsLine = dorntest::ofl_init_arguments_line(10, 200);

TEST_F(EngineTest, MarkerTimesTheStartEvenWithLoggingOff) {
    unsystem_dornLogLevel = 0;
    unsystem_dornLogType = 0;
    sb.write("/opt/osmira/etc/dorn_debug", "");
    // Two readings, one for each end of the start: 2.999999 - 1.000001 gives the 1.999998 seconds
    // expected below.
    sb.set("clock", "1.000001 2.999999");
    // The 10 and 200 here must match the arguments kArgsLine was built from.
    OFLInit_cfg_t cfg {10, -1, -1, -1, -1, -1, 200, 1};

    EXPECT_EQ(OFLInit(&cfg), 0);

    EXPECT_EQ(timing_lines(),
              (Lines {kArgsLine, "7 DORN_INIT: OFLInit initialization completed in 1.999998 seconds\n"}));
    EXPECT_EQ(kelda(), (Lines {"init dorn_common OFLInit", "done dorn_common OFLInit"}));
}

TEST_F(EngineTest, AFailedStartWritesNoCompletionLine) {
    sb.write("/opt/osmira/etc/dorn_debug", "");
    // Failing the last request shows that the completion and "done" lines depend on the whole
    // start succeeding, while the arguments and "init" lines are written beforehand.
    fail(OFL_CMD_ADD_VLAN_RANGE);
    OFLInit_cfg_t cfg {10, -1, -1, -1, -1, -1, 200, 1};

    EXPECT_EQ(OFLInit(&cfg), OFL_ERR_IOCTL);

    EXPECT_EQ(timing_lines(), (Lines {kArgsLine}));
    EXPECT_EQ(kelda(), (Lines {"init dorn_common OFLInit"}));
}

TEST_F(EngineTest, WithoutTheMarkerThereIsNoTiming) {
    OFLInit_cfg_t cfg {10, -1, -1, -1, -1, -1, 0, 1};
    EXPECT_EQ(OFLInit(&cfg), 0);
    EXPECT_TRUE(timing_lines().empty());
    EXPECT_TRUE(kelda().empty());
}

// ------------------------------------------------------------------ stop

TEST_F(EngineTest, StopSendsExitWithAZeroedBuffer) {
    EXPECT_EQ(OFLUnInit(), 0);
    const auto sent = ofl();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, OFL_CMD_EXIT);
    EXPECT_EQ(sent[0].bytes, zeros(64));
    EXPECT_EQ(log(), (Lines {"7 OFLUnInit:ofl ioctl - EXIT success .\n"}));
}

TEST_F(EngineTest, StopFailuresKeepTheChannelsCode) {
    fail(OFL_CMD_EXIT);
    EXPECT_EQ(OFLUnInit(), OFL_ERR_IOCTL);
    EXPECT_EQ(log(), (Lines {"7 OFL_IOCTL:ioctl failed for NR 1.\n", "7 OFLUnInit:ofl ioclt - EXIT failed .\n"}));

    sb.clear_events();
    sb.remove("/dev/qel_ofl");
    // The EXIT fault set above is still active, yet the open error is returned, because the device
    // must open before any request can be made.
    EXPECT_EQ(OFLUnInit(), OFL_ERR_OPEN);
    EXPECT_EQ(log(), (Lines {"7 OFL_IOCTL:[/dev/qel_ofl] : open OFL device failed.\n",
                             "7 OFLUnInit:ofl ioclt - EXIT failed .\n"}));
}

}  // namespace
