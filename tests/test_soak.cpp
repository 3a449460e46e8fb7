// A long run of mixed calls on the simulated gateway, as a gateway makes them
// for months: LED requests, interface state changes, configuration writes and
// reads, offload requests and counter reads, each checked as it returns.
// Afterwards the process holds the descriptors and the heap it held before,
// and the sandbox holds no temporary file.
//
// DORN_SOAK_CALLS sets the number of calls; scripts/fuzz.sh runs 100,000.
// The suite's default is smaller where every call is slow (qemu, sanitizers).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim.h"
#include "support.h"
#include "sysdorn.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator replaces malloc's, and keeps its own count.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__mips__)
constexpr long kDefaultCalls = 5000;
#else
constexpr long kDefaultCalls = 20000;
#endif

constexpr const char *kRegistry = "/tmp/interfaces.txt";

long soak_calls() {
    const char *v = std::getenv("DORN_SOAK_CALLS");
    if (v == nullptr || *v == '\0') return kDefaultCalls;
    return std::strtol(v, nullptr, 10);
}

size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

size_t open_descriptors() {
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    size_t n = 0;
    while (readdir(d) != nullptr) ++n;
    (void)closedir(d);
    return n;
}

// Files under `dir` whose name ends in ".tmp".
void temporaries(const std::string &dir, std::vector<std::string> &out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            temporaries(path, out);
        else if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            out.push_back(path);
    }
    (void)closedir(d);
}

// Memory-backed when there is one: every registry and configuration update
// syncs its file and directory, and what is tested does not depend on the disk.
struct TmpDir {
    std::optional<std::string> old;
    TmpDir() {
        if (const char *t = std::getenv("TMPDIR")) {
            old = t;
            return;
        }
        if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    }
    ~TmpDir() {
        if (!old) unsetenv("TMPDIR");
    }
};

// What the LED policy answers for a state of an interface (the registry
// records it in every case).
int policy_result(unsigned ifId, unsigned state, bool withDevice) {
    switch (ifId) {
    case 12:
    case 13: return state <= 3 ? 0 : -1;  // VDSL1, VDSL2
    case 16: return state == 1 && !withDevice ? -1 : 0;  // INTERNET: netdev needs a device name
    case 21: return state == 0 || state == 1 || state == 5 ? 0 : -1;  // SHDAP
    default: return 0;
    }
}

using dorntest::as_switches;
using dorntest::same;

class Soak {
public:
    // One call picked at random; false (with `what` saying why) when its
    // result is not what the gateway should see.
    bool step(std::string &what) {
        const unsigned op = pick(12);
        switch (op) {
        case 0: return led_request(what);
        case 1:
        case 2: return state_change(what);
        case 3: return state_read(what);
        case 4: return config_write(what);
        case 5: return config_read(what);
        case 6: return attach_detach(what);
        case 7: return port_lookup(what);
        case 8: return engine(what);
        case 9: return counters(what);
        case 10: return line_mode(what);
        default: return bad_requests(what);
        }
    }

    // The registry as the run made it: one line per interface, in the order
    // of first report, with its last state.
    std::string registry() const {
        std::string out;
        for (unsigned id : order_) out += std::string(caIfName[id]) + "=" + std::to_string(states_.at(id)) + "\n";
        return out;
    }
    bool wrote_config() const { return config_.has_value(); }
    SysCfg_t config() const { return *config_; }

private:
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    static bool expect(int got, int want, const char *call, std::string &what) {
        if (got == want) return true;
        what = std::string(call) + " returned " + std::to_string(got) + ", expected " + std::to_string(want);
        return false;
    }

    bool led_request(std::string &what) {
        const unsigned led = pick(DORN_LED_COUNT);
        const unsigned type = pick(6);
        LEDAttr_cfg_t rec;
        std::memset(&rec, 0, sizeof rec);
        // Brightness 0 takes the trigger and its files away, so a timer or
        // netdev request that goes on to write one of them fails.
        int want = 0;
        if (type == LED_TRIGGER_TIMER) {
            rec.timer.nBrightness = static_cast<int16_t>(pick(257)) - 1;
            rec.timer.nDelayOn = static_cast<int32_t>(pick(1000)) - 1;
            rec.timer.nDelayOff = static_cast<int32_t>(pick(1000)) - 1;
            if (rec.timer.nBrightness == 0 && (rec.timer.nDelayOn >= 0 || rec.timer.nDelayOff >= 0)) want = -1;
        } else if (type == LED_TRIGGER_NETDEV) {
            rec.netdev.unMode = static_cast<uint16_t>(1 + pick(7));
            rec.netdev.nBrightness = static_cast<int16_t>(pick(256));
            rec.netdev.nInterval = 50 + static_cast<int32_t>(pick(200));
            std::strcpy(rec.netdev.caDeviceName, pick(2) != 0 ? "ptm0" : "eth1");
            if (rec.netdev.nBrightness == 0) want = -1;
        } else {
            rec.generic.nBrightness = static_cast<int16_t>(pick(257)) - 1;
        }
        return expect(DORN_LEDSetAttribute(led, type, &rec), want, "DORN_LEDSetAttribute", what);
    }

    bool state_change(std::string &what) {
        const unsigned id = pick(DORN_IF_COUNT);
        const unsigned state = pick(DORN_IF_STATE_COUNT);
        LEDAttr_cfg_t rec;
        std::memset(&rec, 0, sizeof rec);
        std::strcpy(rec.netdev.caDeviceName, "ptm0");
        const bool withDevice = pick(4) != 0;
        const int rc = DORN_InterfaceSetState(id, state, withDevice ? &rec : nullptr);
        if (states_.find(id) == states_.end()) order_.push_back(id);
        states_[id] = state;
        return expect(rc, policy_result(id, state, withDevice), "DORN_InterfaceSetState", what);
    }

    bool state_read(std::string &what) {
        const unsigned id = pick(DORN_IF_COUNT);
        if (order_.empty()) return true;  // the registry does not exist yet
        const char *got = dorn_getIfData(kRegistry, caIfName[id]);
        const auto it = states_.find(id);
        if (it == states_.end()) {
            if (got == nullptr) return true;
            what = std::string("dorn_getIfData of unreported ") + caIfName[id] + " gave " + got;
            return false;
        }
        const std::string want = std::to_string(it->second) + "\n";
        if (got != nullptr && want == got) return true;
        what = std::string("dorn_getIfData of ") + caIfName[id] + " gave " + (got ? got : "null");
        return false;
    }

    bool config_write(std::string &what) {
        SysCfg_t c;
        c.primarywan = static_cast<int32_t>(rng_());
        c.secondarywan = static_cast<int32_t>(pick(5)) - 2;
        c.secActivewan = static_cast<uint8_t>(pick(256));
        c.qosEnable = static_cast<uint8_t>(pick(2));
        c.ipv6Ena = static_cast<uint8_t>(pick(3));
        c.wanlteEna = static_cast<uint8_t>(pick(256));
        c.wanphy = static_cast<int32_t>(pick(8));
        config_ = c;
        return expect(dorn_sys_set(&c), 0, "dorn_sys_set", what);
    }

    bool config_read(std::string &what) {
        SysCfg_t got;
        std::memset(&got, 0x77, sizeof got);
        const int rc = SysGet(&got);
        if (!config_) return expect(rc, -1, "SysGet before any write", what);
        if (!expect(rc, 0, "SysGet", what)) return false;
        if (same(got, as_switches(*config_))) return true;
        what = "SysGet read back another record";
        return false;
    }

    bool attach_detach(std::string &what) {
        OFLIntf_cfg_t cfg;
        std::memset(&cfg, 0, sizeof cfg);
        std::strcpy(cfg.caIntfName, pick(2) != 0 ? "eth0_1" : "ptm0");
        std::strcpy(cfg.caIntfName2, "br-lan");
        cfg.bWan = static_cast<uint8_t>(pick(2));
        if (pick(2) != 0) return expect(dorn_sys_if_attach(&cfg), 0, "dorn_sys_if_attach", what);
        return expect(dorn_sys_if_detach(&cfg), 0, "dorn_sys_if_detach", what);
    }

    bool port_lookup(std::string &what) {
        if (pick(2) != 0) return expect(dorn_get_portid("eth0_2"), 7, "dorn_get_portid", what);
        return expect(dorn_get_portid("nosuchif"), OFL_ERR_IOCTL, "dorn_get_portid of an unknown name", what);
    }

    bool engine(std::string &what) {
        switch (pick(4)) {
        case 0: {
            OFLInit_cfg_t cfg {10, -1, -1, -1, -1, -1, 0, 1};
            return expect(dorn_sys_ofl_init(&cfg), 0, "dorn_sys_ofl_init", what);
        }
        case 1: return expect(dorn_sys_ofl_uninit(), 0, "dorn_sys_ofl_uninit", what);
        case 2: {
            OFLEnable_t rec {1, 0, 0};
            return expect(dorn_sys_ofl_enable(&rec), 0, "dorn_sys_ofl_enable", what);
        }
        default:
            return expect(dorn_sys_setBridgeAccelState(pick(2) != 0 ? "enable" : "disable"), 0,
                          "dorn_sys_setBridgeAccelState", what);
        }
    }

    bool counters(std::string &what) {
        ProcessorStats_t s;
        std::memset(&s, 0, sizeof s);
        s.nSelect = 1 + pick(3);
        s.nParam = pick(100);
        if (!expect(dorn_processorstat_get(&s), 0, "dorn_processorstat_get", what)) return false;
        // The fake driver puts 0x1000 + its offset into every counter of the record.
        for (uint32_t g = 0; g < 3; ++g) {
            for (uint32_t i = 0; i < 2; ++i) {
                const uint64_t want = 0x1000u + 8u + 48u * g + 16u * (s.nSelect - 1) + 8u * i;
                if (s.ullCounters[2 * g + i] != want) {
                    what = "counter " + std::to_string(2 * g + i) + " of set " + std::to_string(s.nSelect) + " is " +
                           std::to_string(s.ullCounters[2 * g + i]);
                    return false;
                }
            }
        }
        return true;
    }

    bool line_mode(std::string &what) {
        const uint32_t mode = pick(6);
        if (pick(2) != 0) return expect(dorn_sys_load(mode), 0, "dorn_sys_load", what);
        int wan = static_cast<int>(pick(3));
        if (!expect(dorn_sys_SWO(&wan), 0, "dorn_sys_SWO", what)) return false;
        return expect(dorn_sys_unload(mode), 0, "dorn_sys_unload", what);
    }

    // Requests the library must refuse, mixed in with the rest.
    bool bad_requests(std::string &what) {
        LEDAttr_cfg_t rec;
        std::memset(&rec, 0, sizeof rec);
        switch (pick(4)) {
        case 0: return expect(DORN_LEDSetAttribute(DORN_LED_COUNT + pick(5), pick(6), &rec), -1, "LED id", what);
        case 1: return expect(DORN_LEDSetAttribute(pick(DORN_LED_COUNT), 6 + pick(5), &rec), -1, "trigger type", what);
        case 2: return expect(DORN_InterfaceSetState(DORN_IF_COUNT + pick(5), 0, nullptr), -1, "interface", what);
        default: return expect(DORN_InterfaceSetState(pick(DORN_IF_COUNT), 6 + pick(5), nullptr), -1, "state", what);
        }
    }

    std::minstd_rand rng_ {20261222u};
    std::map<unsigned, unsigned> states_;
    std::vector<unsigned> order_;
    std::optional<SysCfg_t> config_;
};

TEST(Soak, MixedCallsLeakNoDescriptorMemoryOrTemporaryFile) {
    TmpDir tmpdir;
    sim::Sandbox sb;
    const uint16_t level = unsystem_dornLogLevel, type = unsystem_dornLogType;
    // Every message formatted and captured.
    unsystem_dornLogLevel = 7;
    unsystem_dornLogType = DORN_LOGTYPE_SYSLOG;
    sb.set("ofl.portid.eth0_2", "7");
    ASSERT_EQ(dorn_processorstat_init(), 0);

    const long calls = soak_calls();
    Soak soak;
    std::string what;
    // The heap is measured after a warm-up: until then the C library's
    // per-thread caches of freed blocks (which count as in use) fill up and
    // one-time allocations happen. Descriptors are counted from the start.
    const size_t fds = open_descriptors();
    constexpr long kWarmUp = 500;
    long i = 0;
    for (; i < kWarmUp && i < calls; ++i) ASSERT_TRUE(soak.step(what)) << "call " << i << ": " << what;
    sb.clear_events();
    const size_t heap = heap_in_use();
    for (; i < calls; ++i) {
        if (!soak.step(what)) FAIL() << "call " << i << ": " << what;
        // The simulator appends an event line for everything it sees.
        if (i % 500 == 0) sb.clear_events();
    }
    sb.clear_events();

    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(heap_in_use(), heap);
    std::vector<std::string> tmp;
    temporaries(sb.root(), tmp);
    EXPECT_EQ(tmp, std::vector<std::string>{});
    EXPECT_EQ(sb.read(kRegistry), soak.registry());
    if (soak.wrote_config()) {
        SysCfg_t got;
        std::memset(&got, 0, sizeof got);
        EXPECT_EQ(SysGet(&got), 0);
        EXPECT_TRUE(same(got, as_switches(soak.config())));
    }
    std::printf("%ld calls\n", calls);

    EXPECT_EQ(dorn_processorstat_uninit(), 0);
    unsystem_dornLogLevel = level;
    unsystem_dornLogType = type;
}

}  // namespace
