// The forwarding entry points: each returns its operation's status unchanged
// and adds exactly its one DEBUG line when that status counts as failure.
#include "support.h"

#include "drivers.h"

namespace {

using dorntest::Lines;

// Runs each forwarding entry point and the operation behind it in separate, identically prepared
// sandboxes, then compares status, effects and log. The table kEntries drives the first two tests:
// run() prepares the sandbox, applies a row's fault, makes the call and gathers an Outcome. The
// expected log is built from the operation's own log, so its wording is not repeated here. The
// last two tests use the fixture's sandbox instead, for port ids and console output.
constexpr const char *kCfgPath = "/opt/osmira/config/syscfg.cfg";

// A row with a null `fail` runs only in its succeeding form, so its `message` and `failed` are not
// checked.
struct Entry {
    const char *name;
    const char *message;                      // "" for a pure forward
    std::function<void(sim::Sandbox &)> fail;  // makes the operation fail; null: it cannot
    int failed;                                // the operation's status then
    std::function<int()> entry;
    std::function<int()> op;
};

// The table's lambdas capture nothing, so their arguments live here and are shared by all runs. A
// successful SysGet overwrites g_cfg for the calls after it.
int g_mode = 4;
OFLInit_cfg_t g_init = {10, -1, -1, -1, -1, -1, 0, 1};
OFLEnable_t g_enable = {1, 1, 0};
SysCfg_t g_cfg = {1, 2, 0, 1, 1, 0, 3};
OFLIntf_cfg_t g_intf = {"eth0_1", "", 0};

void remove_device(sim::Sandbox &sb) { sb.remove("/dev/qel_ofl"); }
// Leaves the device in place and makes just this request fail, so the status is OFL_ERR_IOCTL;
// remove_device fails earlier, with OFL_ERR_OPEN.
void refuse(sim::Sandbox &sb, uint32_t request) { sb.set(dorntest::ioctl_result(request), "-1"); }

// Messages are compared byte for byte, including odd spelling and the leading space in the unload
// text.
const Entry kEntries[] = {
    {"dorn_sys_SWO", "DORN switch over failed!!\n", nullptr, 0, [] { return dorn_sys_SWO(&g_mode); },
     [] { return Varnok_wanSWO(&g_mode); }},
    {"dorn_sys_load", "module load failed!!\n", nullptr, 0, [] { return dorn_sys_load(3); },
     [] { return Varnok_module_load(3); }},
    {"dorn_sys_unload", " module unload failed!!\n", nullptr, 0, [] { return dorn_sys_unload(3); },
     [] { return Varnok_module_unload(3); }},
    {"dorn_sys_ofl_init", "DORN OFL Initialization Failed!!\n", remove_device, OFL_ERR_OPEN,
     [] { return dorn_sys_ofl_init(&g_init); }, [] { return OFLInit(&g_init); }},
    {"dorn_sys_ofl_uninit", "DORN OFL UnInitialization Failed!!\n", remove_device, OFL_ERR_OPEN,
     [] { return dorn_sys_ofl_uninit(); }, [] { return OFLUnInit(); }},
    {"dorn_sys_ofl_enable", "OFL hook add enable of disable failed!!\n",
     [](sim::Sandbox &sb) { refuse(sb, OFL_CMD_ENABLE); }, OFL_ERR_IOCTL, [] { return dorn_sys_ofl_enable(&g_enable); },
     [] { return OFLEnHook(&g_enable); }},
    {"dorn_sys_set", "DORN Set configuration Failed!!\n",
     [](sim::Sandbox &sb) { sb.set("fault.open./opt/osmira/config/syscfg.cfg.tmp", "13"); }, SYSCFG_ERR_OPEN,
     [] { return dorn_sys_set(&g_cfg); }, [] { return SysSet(&g_cfg); }},
    {"dorn_sys_get", "DORN Get configuration Failed!!\n", [](sim::Sandbox &sb) { sb.remove(kCfgPath); }, -1,
     [] { return dorn_sys_get(&g_cfg); }, [] { return SysGet(&g_cfg); }},
    {"dorn_sys_if_attach", "Failed to add interface to OFL!!\n",
     [](sim::Sandbox &sb) { refuse(sb, OFL_CMD_ADD_LAN_IF); }, OFL_ERR_IOCTL, [] { return dorn_sys_if_attach(&g_intf); },
     [] { return OFLIntfAdd(&g_intf); }},
    {"dorn_sys_if_detach", "OFL Del Interface failed!!\n", remove_device, OFL_ERR_OPEN,
     [] { return dorn_sys_if_detach(&g_intf); }, [] { return OFLIntfDel(&g_intf); }},
    {"dorn_get_portid", "dorn PortId Get faild!\n", [](sim::Sandbox &sb) { sb.unset("ofl.portid.eth0_1"); },
     OFL_ERR_IOCTL, [] { return dorn_get_portid("eth0_1"); }, [] { return Varnok_PortIdGet("eth0_1"); }},
    {"dorn_sys_setBridgeAccelState", "", [](sim::Sandbox &sb) { refuse(sb, OFL_CMD_SET_BRIDGE_ACCEL); }, OFL_ERR_IOCTL,
     [] { return dorn_sys_setBridgeAccelState("enable"); }, [] { return Varnok_SetBridgeAcclState("enable"); }},
    {"dorn_sys_setWanPhyGpio", "", nullptr, 0, [] { return dorn_sys_setWanPhyGpio(200); },
     [] { return Varnok_SetWanPhyGpio(200); }},
};

struct Outcome {
    int rc;
    Lines log;
    // Commands come first, then requests, so the order between the two kinds is not compared.
    std::vector<std::string> effects;  // commands and request numbers
};

// One call in a fresh sandbox where everything the operations need is in place.
Outcome run(const std::function<void(sim::Sandbox &)> &fail, const std::function<int()> &call) {
    sim::Sandbox sb;
    sb.write(kCfgPath, "primarywan=1\n");
    // Port id 0 lets the dorn_get_portid row share the success status 0 with the other rows.
    sb.set("ofl.portid.eth0_1", "0");
    // Must follow the setup above, since some faults remove or unset what it put in place.
    if (fail) fail(sb);
    // Keeps the preparation out of the outcome, which should show the call alone.
    sb.clear_events();
    Outcome r{call(), {}, {}};
    for (const auto &l : sb.syslog()) r.log.push_back(dorntest::strip_line(l.priority, l.text));
    r.effects = sb.commands();
    // Records are their operations' business (the maxima request goes out uncleared).
    for (const auto &i : sb.ioctls()) r.effects.push_back(i.device + " " + std::to_string(i.request));
    return r;
}

struct ForwardTest : dorntest::SimTest {};

TEST_F(ForwardTest, EveryEntryReturnsItsOperationsStatusAndAddsOnlyItsMessage) {
    for (const auto &e : kEntries) {
        for (bool failing : {false, true}) {
            if (failing && !e.fail) continue;
            SCOPED_TRACE(std::string(e.name) + (failing ? " failing" : " succeeding"));
            const auto fail = failing ? e.fail : nullptr;
            // Each call gets its own sandbox, so nothing the operation changes can affect the
            // entry point's run.
            const Outcome op = run(fail, e.op);
            const Outcome entry = run(fail, e.entry);
            // Proves that the fault took hold; two calls that both succeeded would also agree with
            // each other.
            EXPECT_EQ(op.rc, failing ? e.failed : 0);
            EXPECT_EQ(entry.rc, op.rc);
            EXPECT_EQ(entry.effects, op.effects);
            Lines want = op.log;
            // The forwarder's line comes after the operation's own, for example "7
            // dorn_sys_if_detach:OFL Del Interface failed!!\n".
            if (failing && *e.message != '\0') want.push_back(std::string("7 ") + e.name + ":" + e.message);
            EXPECT_EQ(entry.log, want);
        }
    }
}

TEST_F(ForwardTest, MessagesAreDebugOnly) {
    // One below the 7 that the DEBUG lines carry, so they are filtered out while the status must
    // stay the same.
    unsystem_dornLogLevel = 6;
    for (const auto &e : kEntries) {
        if (!e.fail) continue;
        SCOPED_TRACE(e.name);
        const Outcome entry = run(e.fail, e.entry);
        EXPECT_EQ(entry.rc, e.failed);
        // Looks only for the entry point's name, because the operation may still log lines of its
        // own.
        for (const auto &l : entry.log) EXPECT_EQ(l.find(e.name), std::string::npos) << l;
    }
}

TEST_F(ForwardTest, PortIdsOfZeroAndAboveAreNoFailure) {
    sb.set("ofl.portid.eth0_1", "0");
    sb.set("ofl.portid.eth1", "7");
    EXPECT_EQ(dorn_get_portid("eth0_1"), 0);
    EXPECT_EQ(dorn_get_portid("eth1"), 7);
    // The exact list shows that a positive status such as 7 adds no failure line from
    // dorn_get_portid.
    EXPECT_EQ(log(), (Lines{"7 Varnok_PortIdGet:Interface = eth0_1; PortId=0\n",
                            "7 Varnok_PortIdGet:Interface = eth1; PortId=7\n"}));
}

TEST_F(ForwardTest, AFailingSetWritesOneConsoleLineNamingTheEntryPoint) {
    sb.set("fault.open./opt/osmira/config/syscfg.cfg.tmp", "28");
    unsystem_dornLogType = DORN_LOGTYPE_CONSOLE;
    std::string out;
    {
        // Scoped so that capturing ends before the checks below; the text is read while it is
        // still active.
        sim::StdoutCapture cap;
        EXPECT_EQ(dorn_sys_set(&g_cfg), SYSCFG_ERR_OPEN);
        out = cap.text();
    }
    EXPECT_EQ(sb.syslog().size(), 0u);
    const std::regex line(R"(<[0-9-]+ [0-9:]+> \[DEBUG\] system_dorn\{dorn_sys_set, [0-9]+\}:DORN Set configuration Failed!!\n)");
    EXPECT_TRUE(std::regex_search(out, line)) << out;
    size_t named = 0;
    // The regex shows at least one match; this counts every line under the entry point's name,
    // leaving out those SysSet logs under its own.
    for (size_t at = out.find("{dorn_sys_set, "); at != std::string::npos; at = out.find("{dorn_sys_set, ", at + 1)) ++named;
    EXPECT_EQ(named, 1u) << out;
}

}  // namespace
