// Offload interfaces, the hook switch, port ids and bridge acceleration:
// the exact records the driver receives, the name bound, and the driver's failures.
#include "support.h"

#include <cstdio>

#include "drivers.h"

namespace {

using dorntest::bytes_of;
using dorntest::Lines;

struct OflTest : dorntest::SimTest {
    std::vector<sim::Ioctl> ofl() const { return ioctls("qel_ofl"); }
    // Sets the result the simulated driver gives for this request from now on; "0" replaces an
    // earlier "-1" and so ends a fault.
    void answer(uint32_t request, const char *result) { sb.set(dorntest::ioctl_result(request), result); }
    void fail_request(uint32_t request) { answer(request, "-1"); }
};

// Builds the caller's record. It is zeroed first so that comparisons of its raw bytes never depend
// on stack contents, including any padding.
OFLIntf_cfg_t intf(const char *name, const char *name2, uint8_t wan) {
    OFLIntf_cfg_t c;
    memset(&c, 0, sizeof c);
    // As the daemons fill it: a name of the full width has no terminator.
    memcpy(c.caIntfName, name, strnlen(name, sizeof c.caIntfName));
    memcpy(c.caIntfName2, name2, strnlen(name2, sizeof c.caIntfName2));
    c.bWan = wan;
    return c;
}

// Builds the record the driver should receive. Names are copied up to the field width, so a longer
// string is cut and a full-width one has no terminator; shorter ones are padded with zeros.
OFLIfInfo_t if_info(const char *name, const char *name2, int32_t wan_flag, uint8_t lan_flag) {
    OFLIfInfo_t r;
    memset(&r, 0, sizeof r);
    memcpy(r.caIntfName, name, strnlen(name, sizeof r.caIntfName));
    memcpy(r.caIntfName2, name2, strnlen(name2, sizeof r.caIntfName2));
    r.nWanFlag = wan_flag;
    r.bLanFlag = lan_flag;
    return r;
}

// ------------------------------------------------------------------ attach and detach

struct IntfCase {
    const char *what;
    bool attach;
    // Any nonzero value selects WAN; the 255 row expects the flag to reach the driver as 1, not as
    // 255.
    uint8_t bWan;
    const char *name2;
    uint32_t request;
    // Attach forwards both names, but detach drops the second: "br0" in the caller's record is
    // expected as an empty field. The flags differ too: a LAN record has bLanFlag 1 both ways,
    // while nWanFlag is 1 when attaching a WAN and 0 when detaching it.
    OFLIfInfo_t sent;
    const char *success;  // INFO line
    const char *failure;  // DEBUG line
};

const IntfCase kIntfCases[] = {
    {"attach LAN", true, 0, "br0", OFL_CMD_ADD_LAN_IF, if_info("eth0_1", "br0", 0, 1),
     "6 OFLIntfAdd:ofl ioctl - add lanif eth0_1 success \n", "7 OFLIntfAdd:ofl ioctl - add lanif failed .\n"},
    {"attach LAN, no second name", true, 0, "", OFL_CMD_ADD_LAN_IF, if_info("eth0_1", "", 0, 1),
     "6 OFLIntfAdd:ofl ioctl - add lanif eth0_1 success \n", "7 OFLIntfAdd:ofl ioctl - add lanif failed .\n"},
    {"attach WAN", true, 1, "br0", OFL_CMD_ADD_WAN_IF, if_info("eth0_1", "br0", 1, 0),
     "6 OFLIntfAdd:ofl ioctl - add wanif eth0_1  success \n", "7 OFLIntfAdd:ofl ioctl - add Wanif failed .\n"},
    {"attach WAN 255", true, 255, "br0", OFL_CMD_ADD_WAN_IF, if_info("eth0_1", "br0", 1, 0),
     "6 OFLIntfAdd:ofl ioctl - add wanif eth0_1  success \n", "7 OFLIntfAdd:ofl ioctl - add Wanif failed .\n"},
    {"detach LAN", false, 0, "br0", OFL_CMD_DEL_LAN_IF, if_info("eth0_1", "", 0, 1),
     "6 OFLIntfDel:ofl ioctl - del lanif eth0_1 from ofl Success .\n",
     "7 OFLIntfDel:ofl ioctl - del lanif from ofl failed .\n"},
    {"detach WAN", false, 1, "br0", OFL_CMD_DEL_WAN_IF, if_info("eth0_1", "", 0, 0),
     "6 OFLIntfDel:ofl ioctl - del wanif eth0_1 from ofl Success .\n",
     "7 OFLIntfDel:ofl ioctl - del wanif from ofl failed .\n"},
};

TEST_F(OflTest, EachAttachAndDetachSendsOneExactRecord) {
    for (const auto &c : kIntfCases) {
        SCOPED_TRACE(c.what);
        sb.clear_events();
        OFLIntf_cfg_t cfg = intf("eth0_1", c.name2, c.bWan);
        // Compared again after the call, to show that the caller's record is left untouched.
        const std::string before = bytes_of(cfg);
        EXPECT_EQ(c.attach ? OFLIntfAdd(&cfg) : OFLIntfDel(&cfg), 0);
        EXPECT_EQ(bytes_of(cfg), before);
        const auto sent = ofl();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].request, c.request);
        EXPECT_EQ(sent[0].bytes, bytes_of(c.sent));
        EXPECT_EQ(log(), Lines{c.success});
    }
}

TEST_F(OflTest, DriverFailuresAreLoggedAtDebugAndReturned) {
    for (const auto &c : kIntfCases) {
        SCOPED_TRACE(c.what);
        OFLIntf_cfg_t cfg = intf("eth0_1", c.name2, c.bWan);
        // Rereads nothing from the table between calls, so the three calls below differ only in
        // log level and driver result.
        auto call = [&] { return c.attach ? OFLIntfAdd(&cfg) : OFLIntfDel(&cfg); };

        sb.clear_events();
        // Has to be set again for each row, because the previous pass ends with the level at 5,
        // which would hide both expected lines.
        unsystem_dornLogLevel = 7;
        fail_request(c.request);
        EXPECT_EQ(call(), OFL_ERR_IOCTL);
        // A rejected request is not retried: one call makes one request.
        EXPECT_EQ(ofl().size(), 1u);
        EXPECT_EQ(log(), (Lines{"7 OFL_IOCTL:ioctl failed for NR " + std::to_string(c.request & 0xff) + ".\n",
                                c.failure}));
        // Below DEBUG the failure is silent; below INFO the success is too.
        sb.clear_events();
        unsystem_dornLogLevel = 6;
        EXPECT_EQ(call(), OFL_ERR_IOCTL);
        // Clears the fault so that the next call succeeds. Its level 6 line is then hidden by
        // level 5, and the empty log checked below covers both this call and the failed one before
        // it.
        answer(c.request, "0");
        unsystem_dornLogLevel = 5;
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(log(), Lines{});
    }
}

TEST_F(OflTest, WithoutTheDeviceNothingIsSent) {
    // Removed once for all rows. The open fails before any request, so the driver sees nothing,
    // but the caller's own failure line still follows the channel's.
    sb.remove("/dev/qel_ofl");
    for (const auto &c : kIntfCases) {
        SCOPED_TRACE(c.what);
        sb.clear_events();
        OFLIntf_cfg_t cfg = intf("eth0_1", c.name2, c.bWan);
        EXPECT_EQ(c.attach ? OFLIntfAdd(&cfg) : OFLIntfDel(&cfg), OFL_ERR_OPEN);
        EXPECT_EQ(ofl().size(), 0u);
        EXPECT_EQ(log(), (Lines{"7 OFL_IOCTL:[/dev/qel_ofl] : open OFL device failed.\n", c.failure}));
    }
}

TEST_F(OflTest, AnUnterminatedNameFieldIsCutAtSixteenBytes) {
    OFLIntf_cfg_t cfg = intf("", "br0", 0);
    memset(cfg.caIntfName, 'a', sizeof cfg.caIntfName);  // runs straight into caIntfName2
    // At this point the second name is still "br0", so the attach record carries it and the detach
    // record does not. Both must stop at 16 letters instead of reading on into the neighbouring
    // field.
    ASSERT_EQ(OFLIntfAdd(&cfg), 0);
    ASSERT_EQ(OFLIntfDel(&cfg), 0);
    memset(cfg.caIntfName2, 'b', sizeof cfg.caIntfName2);  // and that into bWan
    // Now both names lack a terminator. bWan is still 0, so this remains a LAN attach.
    ASSERT_EQ(OFLIntfAdd(&cfg), 0);
    const std::string a16(16, 'a');
    const std::string b16(16, 'b');
    const auto sent = ofl();
    ASSERT_EQ(sent.size(), 3u);
    // a16 is a terminated string of 16 characters; if_info copies just those 16 bytes, which gives
    // the unterminated field the driver should see.
    EXPECT_EQ(sent[0].bytes, bytes_of(if_info(a16.c_str(), "br0", 0, 1)));
    EXPECT_EQ(sent[1].bytes, bytes_of(if_info(a16.c_str(), "", 0, 1)));
    EXPECT_EQ(sent[2].bytes, bytes_of(if_info(a16.c_str(), b16.c_str(), 0, 1)));
    EXPECT_EQ(log(), (Lines{"6 OFLIntfAdd:ofl ioctl - add lanif " + a16 + " success \n",
                            "6 OFLIntfDel:ofl ioctl - del lanif " + a16 + " from ofl Success .\n",
                            "6 OFLIntfAdd:ofl ioctl - add lanif " + a16 + " success \n"}));
}

TEST_F(OflTest, HookEnablePassesTheCallersRecord) {
    // The three fields have different values, so a swapped, dropped or rewritten one would show in
    // the byte comparison.
    OFLEnable_t rec = {1, 0, 0x55aa};
    EXPECT_EQ(OFLEnHook(&rec), 0);
    fail_request(OFL_CMD_ENABLE);
    EXPECT_EQ(OFLEnHook(&rec), OFL_ERR_IOCTL);
    // Hides the level 7 lines, so the third call fails with the same code but adds nothing to the
    // log.
    unsystem_dornLogLevel = 6;
    EXPECT_EQ(OFLEnHook(&rec), OFL_ERR_IOCTL);
    const auto sent = ofl();
    // Failed requests are recorded as well, so all three calls appear here with the same bytes.
    ASSERT_EQ(sent.size(), 3u);
    for (const auto &s : sent) {
        EXPECT_EQ(s.request, OFL_CMD_ENABLE);
        EXPECT_EQ(s.bytes, bytes_of(rec));
    }
    EXPECT_EQ(log(), (Lines{"7 OFLEnHook:oflcmd control command SUCCESS!\n", "7 OFL_IOCTL:ioctl failed for NR 2.\n",
                            "7 OFLEnHook:oflcmd control command failed!\n"}));
}

TEST_F(OflTest, NullRecordsFailWithoutARequest) {
    // The code is the one for a failed driver request although none is made, and nothing is
    // logged. A caller cannot tell the two apart by the return value.
    EXPECT_EQ(OFLIntfAdd(nullptr), OFL_ERR_IOCTL);
    EXPECT_EQ(OFLIntfDel(nullptr), OFL_ERR_IOCTL);
    EXPECT_EQ(OFLEnHook(nullptr), OFL_ERR_IOCTL);
    EXPECT_EQ(Varnok_PortIdGet(nullptr), OFL_ERR_IOCTL);
    EXPECT_EQ(ofl().size(), 0u);
    EXPECT_EQ(log(), Lines{});
}

// ------------------------------------------------------------------ port ids

OFLPortId_t port_rec(const char *name) {
    OFLPortId_t r;
    // The id part stays zero: the recorded bytes are those sent, so they hold no answer even when
    // the driver returns 12.
    memset(&r, 0, sizeof r);
    memcpy(r.caIntfName, name, strnlen(name, sizeof r.caIntfName));
    return r;
}

TEST_F(OflTest, PortIdIsTheDriversAnswer) {
    sb.set("ofl.portid.eth0_1", "0");
    sb.set("ofl.portid.eth1", "12");
    // Keyed by the 16-character name. The 20-character "abcdefghijklmnopqrst" is cut to this
    // before the request, so it gets the same id, 5, as the exact name, and the log shows the cut
    // form.
    sb.set("ofl.portid.abcdefghijklmnop", "5");
    struct Case {
        const char *name;
        int want;
        const char *sent;  // the name as it reaches the driver
        Lines log;
    } cases[] = {
        {"eth0_1", 0, "eth0_1", {"7 Varnok_PortIdGet:Interface = eth0_1; PortId=0\n"}},
        {"eth1", 12, "eth1", {"7 Varnok_PortIdGet:Interface = eth1; PortId=12\n"}},
        {"abcdefghijklmnopqrst", 5, "abcdefghijklmnop",
         {"7 Varnok_PortIdGet:Interface = abcdefghijklmnop; PortId=5\n"}},
        {"abcdefghijklmnop", 5, "abcdefghijklmnop",
         {"7 Varnok_PortIdGet:Interface = abcdefghijklmnop; PortId=5\n"}},
        {"nope", OFL_ERR_IOCTL, "nope",
         {"7 OFL_IOCTL:ioctl failed for NR 84.\n", "7 Varnok_PortIdGet:oflcmd get portid failed\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sb.clear_events();
        // An id of 0 is a valid answer, as for eth0_1; failure is told by the negative codes.
        EXPECT_EQ(Varnok_PortIdGet(c.name), c.want);
        const auto sent = ofl();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].request, OFL_CMD_GET_PORTID);
        EXPECT_EQ(sent[0].bytes, bytes_of(port_rec(c.sent)));
        EXPECT_EQ(log(), c.log);
    }
    sb.clear_events();
    sb.remove("/dev/qel_ofl");
    // eth0_1 still has an id set in the simulator, so the error can come only from the missing
    // device.
    EXPECT_EQ(Varnok_PortIdGet("eth0_1"), OFL_ERR_OPEN);
    EXPECT_EQ(log(), (Lines{"7 OFL_IOCTL:[/dev/qel_ofl] : open OFL device failed.\n",
                            "7 Varnok_PortIdGet:oflcmd get portid failed\n"}));
}

// ------------------------------------------------------------------ bridge acceleration

TEST_F(OflTest, BridgeAccelerationTakesExactlyEnableOrDisable) {
    struct Case {
        const char *state;
        int want;
        int enable;  // -1: no request
        Lines log;
    } cases[] = {
        {"enable", 0, 1, {"7 Varnok_SetBridgeAcclState:Setting bridge to enable done with return value 0\n"}},
        {"disable", 0, 0, {"7 Varnok_SetBridgeAcclState:Setting bridge to disable done with return value 0\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        sb.clear_events();
        EXPECT_EQ(Varnok_SetBridgeAcclState(c.state), c.want);
        const auto sent = ofl();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].request, OFL_CMD_SET_BRIDGE_ACCEL);
        // The second field is expected to be zero for both states.
        OFLBridgeAccel_t rec = {c.enable, 0};
        EXPECT_EQ(sent[0].bytes, bytes_of(rec));
        EXPECT_EQ(log(), c.log);
    }
    // The caller's text is logged with its control characters shown as '?'.
    const std::pair<const char *, const char *> refused[] = {
        {"ENABLE", "ENABLE"}, {"Enable", "Enable"}, {"enabled", "enabled"}, {"enable ", "enable "},
        {"disable\n", "disable?"}, {"", ""}};
    // The match is exact, so different case, a longer word, a trailing space or newline and the
    // empty string are all refused. Each refusal logs twice: an error at level 3, then the usual
    // closing line with return value -1.
    for (const auto &[state, shown] : refused) {
        SCOPED_TRACE(state);
        sb.clear_events();
        EXPECT_EQ(Varnok_SetBridgeAcclState(state), -1);
        EXPECT_EQ(ofl().size(), 0u);
        EXPECT_EQ(log(), (Lines{std::string("3 Varnok_SetBridgeAcclState:Function called with unrecognized input value ") +
                                    shown + "\n",
                                std::string("7 Varnok_SetBridgeAcclState:Setting bridge to ") + shown +
                                    " done with return value -1\n"}));
    }
    sb.clear_events();
    // Null returns before the closing line, so just the level 3 message appears, unlike the
    // refused texts above.
    EXPECT_EQ(Varnok_SetBridgeAcclState(nullptr), -1);
    EXPECT_EQ(ofl().size(), 0u);
    EXPECT_EQ(log(), Lines{"3 Varnok_SetBridgeAcclState:Function called with NULL pointer!\n"});

    sb.clear_events();
    fail_request(OFL_CMD_SET_BRIDGE_ACCEL);
    // A driver failure keeps its own code, logged as -234, which sets it apart from the -1 for
    // refused input.
    EXPECT_EQ(Varnok_SetBridgeAcclState("disable"), OFL_ERR_IOCTL);
    EXPECT_EQ(log(), (Lines{"7 OFL_IOCTL:ioctl failed for NR 40.\n",
                            "7 Varnok_SetBridgeAcclState:Setting bridge to disable done with return value -234\n"}));
}

TEST_F(OflTest, WanPhyGpioDoesNothing) {
    for (uint8_t v : {uint8_t{0}, uint8_t{1}, uint8_t{255}}) EXPECT_EQ(Varnok_SetWanPhyGpio(v), 0);
    // Checks the simulator's whole event list, not just offload requests, so any other recorded
    // activity would fail the test too.
    EXPECT_TRUE(sb.events().empty());
}

}  // namespace
