// The platform-gated bridge operations with a platform library present:
// this program provides the two operations (it exports its symbols), and the
// library must find them at run time, pass the arguments on unchanged and
// report their results.
#include "support.h"

#include <cstdio>

namespace {

using dorntest::in_child;
using dorntest::Lines;

// Both results are set in the parent before the fork, so the child starts with its own copy of
// them.
int g_accel_result = 0;
int g_br_result = 0;
// Filled inside the child only; the parent sees the calls solely through the string the child
// returns.
std::string g_calls;

}  // namespace

// C linkage keeps the symbol name unmangled, and the place outside the unnamed namespace gives it
// external linkage. A lookup by name at run time needs both.
extern "C" int dorn_bridge_accel_cfg(void *cfg) {
    char buf[64];
    snprintf(buf, sizeof buf, "accel(%p) ", cfg);
    g_calls += buf;
    return g_accel_result;
}

extern "C" int dorn_bridge_cfg_set(unsigned long a, unsigned long b, unsigned long c, unsigned long d) {
    g_calls += "brcfg(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
               std::to_string(d) + ") ";
    return g_br_result;
}

namespace {

struct PlatformLibTest : dorntest::SimTest {};

TEST_F(PlatformLibTest, BridgeOperationsReachThePlatformLibrary) {
    struct Case {
        const char *cpuinfo;
        int accel_result, br_result;
        bool accel_called, br_called;
        int accel_want, br_want;
        Lines log;
    } cases[] = {
        {"TANSEK\n", 0, 9, true, false, 0, 0, {"6 dorn_set_brCfg:nothing to be done for this platform!!\n"}},
        {"TANSEK\n", 7, 9, true, false, 7, 0,
         {"3 dorn_CfgBridgeAccel:DORN config bridge acceleration failed with error code:7!!\n",
          "6 dorn_set_brCfg:nothing to be done for this platform!!\n"}},
        {"FESKOR\n", 0, 0, true, true, 0, 0, {}},
        {"FESKOR\n", -5, 3, true, true, -5, 3,
         {"3 dorn_CfgBridgeAccel:DORN config bridge acceleration failed with error code:-5!!\n"}},
        {"VARNOK\n", 7, 9, false, false, 0, 0,
         {"6 dorn_CfgBridgeAccel:nothing to be done for this platform for DORN config bridge acceleration!!\n",
          "6 dorn_set_brCfg:nothing to be done for this platform!!\n"}},
        {"RUNDAL\n", 7, 9, false, false, 0, 0,
         {"6 dorn_CfgBridgeAccel:nothing to be done for this platform for DORN config bridge acceleration!!\n",
          "6 dorn_set_brCfg:nothing to be done for this platform!!\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cpuinfo) + " " + std::to_string(c.accel_result));
        sb.write("/proc/cpuinfo", c.cpuinfo);
        sb.clear_events();
        g_accel_result = c.accel_result;
        g_br_result = c.br_result;
        // Static, so the captureless lambda can use it and its address is the same in the forked
        // child as in the text built here.
        static int record;
        char ptr[32];
        snprintf(ptr, sizeof ptr, "%p", static_cast<void *>(&record));
        // The second argument is the largest 32-bit value. Where unsigned long has 64 bits,
        // passing it through an int would turn it into 18446744073709551615 and the text would
        // differ.
        const std::string want_calls = (c.accel_called ? "accel(" + std::string(ptr) + ") " : "") +
                                       (c.br_called ? "brcfg(1,4294967295,3,0) " : "");
        const std::string want = std::to_string(c.accel_want) + " " + std::to_string(c.br_want) + " " + want_calls;
        EXPECT_EQ(in_child([] {
                      g_calls.clear();
                      const int accel = dorn_CfgBridgeAccel(&record);
                      const int br = dorn_set_brCfg(1, 4294967295ul, 3, 0);
                      return std::to_string(accel) + " " + std::to_string(br) + " " + g_calls;
                  }),
                  want);
        // A nonzero result of dorn_set_brCfg, such as the 3 on FESKOR, is returned without a log
        // line; only the acceleration logs its failure.
        EXPECT_EQ(log(), c.log);
    }
}

}  // namespace
