// Bad input at every entry: null pointers, unterminated and over-long names,
// ids, states, trigger types, modes and tc modes out of range, and registry
// files and keys that other programs could hand the library. Every call must
// answer with its failure status, touch nothing it should not, and not crash
// (this suite also runs under AddressSanitizer and UBSan).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support.h"
#include "drivers.h"
#include "gateway_facts.h"

namespace {

using dorntest::Lines;

constexpr const char *kRegistry = dorn::facts::kRegistry;

// At level 7 every message is formatted, so a bad argument reaches the formatter too.
struct BadInput : dorntest::SimTest {

    // What reached the simulated kernel, drivers, shell and module loader.
    Lines effects() const {
        // The order of this list does not matter. Log lines, file opens and sleeps are not in it,
        // so a call that must stay quiet may still log its refusal.
        static const char *const kinds[] = {"write", "ioctl", "mknod", "command", "insmod", "rmmod", "rename", "unlink"};
        Lines out;
        // Events lead and kinds follow, so the result keeps the order in which things happened.
        // Each entry is the kind and its first field, which tells a failing case what the call
        // touched.
        for (const auto &e : sb.events())
            for (const char *k : kinds)
                if (e.kind == k) out.push_back(e.kind + " " + (e.fields.empty() ? "" : e.fields[0]));
        return out;
    }

    // One call with one thing wrong. The call is wrapped so that entries with different signatures
    // fit one table.
    struct Case {
        const char *what;
        std::function<int()> call;
        int want;
        // False only drops the check for effects; it does not claim that something must have
        // reached the gateway.
        bool quiet;  // nothing may reach the simulated gateway
    };
    // Runs the cases in order on the one sandbox of the test. Events are cleared before each call,
    // so effects() shows that call alone, but files written by an earlier case stay and can be
    // checked after the sweep. The checks are EXPECT, so one wrong status does not hide the cases
    // behind it.
    void sweep(const std::vector<Case> &cases) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            sb.clear_events();
            EXPECT_EQ(c.call(), c.want);
            if (c.quiet) {
                EXPECT_EQ(effects(), Lines{});
            }
        }
    }
};

// A record alone on the heap, so that a read past its end is caught by the
// address sanitizer instead of landing in a neighbour.
template <typename T>
struct Alone {
    // A block of exactly sizeof(T) bytes: the first byte after the record is already outside the
    // allocation.
    T *p = static_cast<T *>(std::malloc(sizeof(T)));
    // Zeroed, so a field the test does not set has a defined value and a read of it is no accident
    // of the heap.
    Alone() { std::memset(p, 0, sizeof(T)); }
    ~Alone() { std::free(p); }
    // The destructor frees p, so a copy would free the same block twice.
    Alone(const Alone &) = delete;
    Alone &operator=(const Alone &) = delete;
};

const std::string kLong(300, 'n');        // longer than any name buffer of the library
// 16 + 300 + 8 = 324 characters, shaped like a real trigger path so that only its length is wrong.
const std::string kLongLed = "/sys/class/leds/" + kLong + "/trigger";

// ------------------------------------------------------------------ null pointers, bad numbers, long names

TEST_F(BadInput, LedEntries) {
    // The LED class takes a trigger name only when a trigger of that name is registered.
    sb.set("led.triggers", "timer netdev " + std::string(127, 'n'));
    // A zeroed but valid record, shared by the cases below. Where it is passed, the id, the type
    // or the trigger name is the thing under test and not the record.
    LEDAttr_cfg_t rec;
    std::memset(&rec, 0, sizeof rec);
    char path[256];
    // Builds a timer record in which only the brightness varies. Both 256 and -2 fit int16_t, so
    // the cast hands them to the library unchanged and the refusal is the library's own.
    auto timer = [](int brightness) {
        LEDAttr_cfg_t r;
        std::memset(&r, 0, sizeof r);
        r.timer.nBrightness = static_cast<int16_t>(brightness);
        r.timer.nDelayOn = r.timer.nDelayOff = -1;
        return r;
    };
    // Builds a netdev record with a valid device name, so that a refusal comes from the mode or
    // the interval. The mode is narrowed to 16 bits, which keeps 0xffff whole.
    auto netdev = [](unsigned mode, int interval) {
        LEDAttr_cfg_t r;
        std::memset(&r, 0, sizeof r);
        r.netdev.unMode = static_cast<uint16_t>(mode);
        r.netdev.nBrightness = -1;
        r.netdev.nInterval = interval;
        std::strcpy(r.netdev.caDeviceName, "ptm0");
        return r;
    };
    // The order matters at the end. The mode 0xffff case leaves the mode file that is read after
    // the sweep, and the long trigger name comes last because every further case would clear the
    // recorded write that is compared below.
    sweep({
        {"LED_GetInfo null buffer", [&] { return LED_GetInfo(0, nullptr); }, -1, true},
        {"LED_GetInfo id 32", [&] { return LED_GetInfo(DORN_LED_COUNT, path); }, -1, true},
        {"LED_GetInfo id -1", [&] { return LED_GetInfo(UINT_MAX, path); }, -1, true},
        {"LED_SetAttribute null path", [&] { return LED_SetAttribute(nullptr, "1"); }, -1, true},
        {"LED_SetAttribute null value", [&] { return LED_SetAttribute("/sys/class/leds/led16/brightness", nullptr); }, -1, true},
        {"LED_SetAttribute long path", [&] { return LED_SetAttribute(kLongLed.c_str(), "1"); }, -1, true},
        {"LED_TriggerTimer null record", [&] { return LED_TriggerTimer(0, nullptr); }, -1, true},
        {"LED_TriggerTimer id 32", [&] { return LED_TriggerTimer(DORN_LED_COUNT, &rec); }, -1, true},
        {"LED_TriggerTimer id -1", [&] { return LED_TriggerTimer(UINT_MAX, &rec); }, -1, true},
        {"LED_TriggerNetDev null record", [&] { return LED_TriggerNetDev(0, nullptr); }, -1, true},
        {"LED_TriggerNetDev id 32", [&] { return LED_TriggerNetDev(DORN_LED_COUNT, &rec); }, -1, true},
        {"LED_TriggerGeneric null trigger", [&] { return LED_TriggerGeneric(0, nullptr, &rec); }, -1, true},
        {"LED_TriggerGeneric null record", [&] { return LED_TriggerGeneric(0, "none", nullptr); }, -1, true},
        {"LED_TriggerGeneric id 32", [&] { return LED_TriggerGeneric(DORN_LED_COUNT, "none", &rec); }, -1, true},
        {"DORN_LEDSetAttribute type 6", [&] { return DORN_LEDSetAttribute(0, 6, &rec); }, -1, true},
        {"DORN_LEDSetAttribute type -1", [&] { return DORN_LEDSetAttribute(0, UINT_MAX, &rec); }, -1, true},
        {"DORN_LEDSetAttribute id 32", [&] { return DORN_LEDSetAttribute(DORN_LED_COUNT, LED_TRIGGER_TIMER, &rec); }, -1, true},
        {"DORN_LEDSetAttribute id -1", [&] { return DORN_LEDSetAttribute(UINT_MAX, LED_TRIGGER_NONE, &rec); }, -1, true},
        {"DORN_LEDSetAttribute none, null record", [&] { return DORN_LEDSetAttribute(0, LED_TRIGGER_NONE, nullptr); }, -1, true},
        {"DORN_LEDSetAttribute timer, null record", [&] { return DORN_LEDSetAttribute(0, LED_TRIGGER_TIMER, nullptr); }, -1, true},
        {"DORN_LEDSetAttribute netdev, null record", [&] { return DORN_LEDSetAttribute(0, LED_TRIGGER_NETDEV, nullptr); }, -1, true},
        {"DORN_LEDSetAttribute nand-disk, null record", [&] { return DORN_LEDSetAttribute(0, LED_TRIGGER_NANDDISK, nullptr); }, -1, true},
        {"DORN_LEDSetAttribute heartbeat, null record", [&] { return DORN_LEDSetAttribute(0, LED_TRIGGER_HEARTBEAT, nullptr); }, -1, true},
        {"DORN_LEDSetAttribute default-on, null record", [&] { return DORN_LEDSetAttribute(0, LED_TRIGGER_DEFAULT, nullptr); }, -1, true},
        // Refused values are found after the trigger has been written.
        {"timer brightness 256", [&] { auto r = timer(256); return DORN_LEDSetAttribute(0, LED_TRIGGER_TIMER, &r); }, -1, false},
        {"timer brightness -2", [&] { auto r = timer(-2); return DORN_LEDSetAttribute(0, LED_TRIGGER_TIMER, &r); }, -1, false},
        {"netdev mode 8", [&] { auto r = netdev(8, 100); return DORN_LEDSetAttribute(0, LED_TRIGGER_NETDEV, &r); }, -1, false},
        {"netdev interval -1", [&] { auto r = netdev(1, -1); return DORN_LEDSetAttribute(0, LED_TRIGGER_NETDEV, &r); }, -1, false},
        {"netdev mode 0: empty mode text", [&] { auto r = netdev(0, 100); return DORN_LEDSetAttribute(0, LED_TRIGGER_NETDEV, &r); }, -1, false},
        {"netdev mode 0xffff: the three bits only", [&] { auto r = netdev(0xffff, 100); return DORN_LEDSetAttribute(0, LED_TRIGGER_NETDEV, &r); }, 0, false},
        {"long trigger name", [&] { return LED_TriggerGeneric(1, kLong.c_str(), &rec); }, 0, false},
    });
    // A refused id leaves the caller's buffer as it was.
    std::memset(path, 'q', sizeof path);
    EXPECT_EQ(LED_GetInfo(DORN_LED_COUNT, path), -1);
    // Both strings are built with a length because the filled buffer has no terminator. All 256
    // bytes are compared, so even a single NUL stored at path[0] would show.
    EXPECT_EQ(std::string(path, sizeof path), std::string(sizeof path, 'q'));
    // Text values are cut to 127 characters.
    EXPECT_EQ(sb.writes("/sys/class/leds/broadband_led1/trigger"), std::vector<std::string>{std::string(127, 'n')});
    // Left by the mode 0xffff case on LED 0: the upper 13 bits add nothing, and each of the three
    // names is followed by a space, the last one too. This is the file's content and not an event,
    // so later cases did not clear it.
    EXPECT_EQ(sb.read("/sys/class/leds/broadband_led/mode"), "link rx tx ");
}

TEST_F(BadInput, OffloadEntries) {
    // Valid memory for the unknown request, so that its failure comes from the request number and
    // not from the pointer.
    unsigned char buf[64] = {};
    // The null cases come in pairs, the backend function and the public entry above it, because
    // each can be called directly and has to refuse for itself. The two raw OFL_IOCTL cases and
    // the long port name are not held to silence, only to their status.
    sweep({
        {"OFL_IOCTL null record", [&] { return OFL_IOCTL(OFL_CMD_GET_PORTID, nullptr); }, OFL_ERR_IOCTL, false},
        {"OFL_IOCTL unknown request", [&] { return OFL_IOCTL(0x200070ffu, buf); }, OFL_ERR_IOCTL, false},
        {"OFLInit null", [&] { return OFLInit(nullptr); }, -1, true},
        {"OFLIntfAdd null", [&] { return OFLIntfAdd(nullptr); }, OFL_ERR_IOCTL, true},
        {"OFLIntfDel null", [&] { return OFLIntfDel(nullptr); }, OFL_ERR_IOCTL, true},
        {"OFLEnHook null", [&] { return OFLEnHook(nullptr); }, OFL_ERR_IOCTL, true},
        {"dorn_sys_ofl_init null", [&] { return dorn_sys_ofl_init(nullptr); }, -1, true},
        {"dorn_sys_ofl_enable null", [&] { return dorn_sys_ofl_enable(nullptr); }, OFL_ERR_IOCTL, true},
        {"dorn_sys_if_attach null", [&] { return dorn_sys_if_attach(nullptr); }, OFL_ERR_IOCTL, true},
        {"dorn_sys_if_detach null", [&] { return dorn_sys_if_detach(nullptr); }, OFL_ERR_IOCTL, true},
        {"Varnok_PortIdGet null", [&] { return Varnok_PortIdGet(nullptr); }, OFL_ERR_IOCTL, true},
        {"dorn_get_portid null", [&] { return dorn_get_portid(nullptr); }, OFL_ERR_IOCTL, true},
        {"dorn_get_portid long name", [&] { return dorn_get_portid(kLong.c_str()); }, OFL_ERR_IOCTL, false},
        {"Varnok_SetBridgeAcclState null", [&] { return Varnok_SetBridgeAcclState(nullptr); }, -1, true},
        {"dorn_sys_setBridgeAccelState null", [&] { return dorn_sys_setBridgeAccelState(nullptr); }, -1, true},
        {"bridge state Enable", [&] { return dorn_sys_setBridgeAccelState("Enable"); }, -1, true},
        {"bridge state long text", [&] { return dorn_sys_setBridgeAccelState(kLong.c_str()); }, -1, true},
    });
    // Only the 16 characters of the name field reach the driver.
    ASSERT_EQ(dorn_get_portid(kLong.c_str()), OFL_ERR_IOCTL);
    // The last case of the sweep was a quiet one and events were cleared before it, so the one
    // request found here belongs to the call just made.
    const auto req = sb.ioctls();
    // Stops the test when there is no request, since req[0] would then read past the vector.
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].bytes.substr(0, 16), kLong.substr(0, 16));
    // The other 284 characters must not run on into the fields behind the name; those stay zero.
    EXPECT_EQ(req[0].bytes.substr(16), std::string(req[0].bytes.size() - 16, '\0'));
}

TEST_F(BadInput, ConfigurationEntries) {
    sweep({
        {"SysSet null", [&] { return SysSet(nullptr); }, SYSCFG_ERR_OPEN, true},
        {"SysGet null", [&] { return SysGet(nullptr); }, -1, true},
        {"dorn_sys_set null", [&] { return dorn_sys_set(nullptr); }, SYSCFG_ERR_OPEN, true},
        {"dorn_sys_get null", [&] { return dorn_sys_get(nullptr); }, -1, true},
    });
    // Creating a file is not among the kinds that effects() looks for, so the sweep alone would
    // miss an empty configuration file left by a refused SysSet.
    EXPECT_FALSE(sb.exists("/opt/osmira/config/syscfg.cfg"));
}

TEST_F(BadInput, ModuleEntries) {
    // Used from its second element on, so the list handed over has one entry and that entry is
    // null.
    const char *withNull[] = {"ofl_api", nullptr};
    const char *longName[] = {kLong.c_str()};
    // A null array with a count of 3: the count alone must not start the loop over the names.
    ModuleList_cfg_t noNames {nullptr, 3, nullptr};
    // The opposite case: the array is valid and the count is right, but the single name in it is
    // null.
    ModuleList_cfg_t nullName {withNull + 1, 1, nullptr};
    ModuleList_cfg_t tooLong {longName, 1, nullptr};
    Mknod_cfg_t node;
    // Only the path is filled; the numbers set next are ordinary, which leaves the missing
    // terminator as the one reason to refuse the node.
    std::memset(&node, 'a', sizeof node.caNodePath);  // no terminator within the field
    node.nMajor = 1;
    node.nMinor = 3;
    // 303 characters. The suffix takes the name down the path for file names, where the length has
    // to be checked as well.
    const std::string longKo = kLong + ".ko";
    // Loading and unloading differ on a long name: the load answers -ENOENT and is not held to
    // silence, the unload answers -1 and must run nothing. is_module_exists takes a plain module
    // name only. A pattern could match any file, and the path case climbs out of the version
    // directory and back into it, so it would look like a hit if the name were simply joined to
    // the directory.
    sweep({
        {"check_loaded_modules null", [&] { return check_loaded_modules(nullptr); }, -1, true},
        {"check_loaded_modules long name", [&] { return check_loaded_modules(kLong.c_str()); }, -1, true},
        {"check_loaded_modules long .ko name", [&] { return check_loaded_modules(longKo.c_str()); }, -1, true},
        {"is_module_exists null", [&] { return is_module_exists(nullptr); }, -1, true},
        {"is_module_exists long name", [&] { return is_module_exists(kLong.c_str()); }, -1, true},
        {"is_module_exists pattern", [&] { return is_module_exists("*"); }, -1, true},
        {"is_module_exists path", [&] { return is_module_exists("../5.4.0/ofl_api"); }, -1, true},
        {"dorn_sys_generic_load null", [&] { return dorn_sys_generic_load(nullptr); }, -1, true},
        {"dorn_sys_generic_load no names", [&] { return dorn_sys_generic_load(&noNames); }, -1, true},
        {"dorn_sys_generic_load null name", [&] { return dorn_sys_generic_load(&nullName); }, -1, true},
        {"dorn_sys_generic_load long name", [&] { return dorn_sys_generic_load(&tooLong); }, -ENOENT, false},
        {"dorn_sys_generic_unload null", [&] { return dorn_sys_generic_unload(nullptr); }, -1, true},
        {"dorn_sys_generic_unload no names", [&] { return dorn_sys_generic_unload(&noNames); }, -1, true},
        {"dorn_sys_generic_unload null name", [&] { return dorn_sys_generic_unload(&nullName); }, -1, true},
        {"dorn_sys_generic_unload long name", [&] { return dorn_sys_generic_unload(&tooLong); }, -1, true},
        {"dorn_sys_mknod null", [&] { return dorn_sys_mknod(nullptr); }, -1, true},
        {"dorn_sys_mknod unterminated path", [&] { return dorn_sys_mknod(&node); }, -1, true},
        {"stats_counter null", [&] { return stats_counter(nullptr); }, EINVAL, true},
        {"dorn_processorstat_get null", [&] { return dorn_processorstat_get(nullptr); }, EINVAL, true},
    });
    // Covers the long-name load too, whose effects the sweep did not check.
    EXPECT_TRUE(sb.loaded_modules().empty());
}

TEST_F(BadInput, RegistryAndStateEntries) {
    // 305 characters under a directory that is valid in itself, so only the length can be the
    // reason for the refusal.
    const std::string longPath = "/tmp/" + kLong;
    // The getter returns a pointer while the table compares ints; this turns null into -1 and a
    // value into 0.
    auto read = [](const char *path, const char *key) { return dorn_getIfData(path, key) == nullptr ? -1 : 0; };
    // Where the id is bad the state is valid and the other way round, so each check is met alone;
    // one case has both wrong. Ids and states are unsigned, which makes UINT_MAX the -1 of a
    // careless caller and the first count value the nearest number out of range.
    sweep({
        {"dorn_setIfData null path", [&] { return dorn_setIfData(nullptr, "LAN", 1); }, -1, true},
        {"dorn_setIfData null key", [&] { return dorn_setIfData(kRegistry, nullptr, 1); }, -1, true},
        {"dorn_setIfData long path", [&] { return dorn_setIfData(longPath.c_str(), "LAN", 1); }, -1, true},
        {"dorn_setIfData long key", [&] { return dorn_setIfData(kRegistry, kLong.c_str(), 1); }, -1, true},
        {"dorn_getIfData null path", [&] { return read(nullptr, "LAN"); }, -1, true},
        {"dorn_getIfData null key", [&] { return read(kRegistry, nullptr); }, -1, true},
        {"dorn_getIfData long path", [&] { return read(longPath.c_str(), "LAN"); }, -1, true},
        {"DORN_InterfaceSetState id 22", [&] { return DORN_InterfaceSetState(DORN_IF_COUNT, 0, nullptr); }, -1, true},
        {"DORN_InterfaceSetState id -1", [&] { return DORN_InterfaceSetState(UINT_MAX, 0, nullptr); }, -1, true},
        {"DORN_InterfaceSetState state 6", [&] { return DORN_InterfaceSetState(1, DORN_IF_STATE_COUNT, nullptr); }, -1, true},
        {"DORN_InterfaceSetState state -1", [&] { return DORN_InterfaceSetState(1, UINT_MAX, nullptr); }, -1, true},
        {"DORN_InterfaceSetState both", [&] { return DORN_InterfaceSetState(UINT_MAX, UINT_MAX, nullptr); }, -1, true},
        {"Interface_setState id 22", [&] { return Interface_setState(DORN_IF_COUNT, 1, nullptr); }, -1, true},
        {"Interface_setState id -1", [&] { return Interface_setState(UINT_MAX, 1, nullptr); }, -1, true},
    });
    // The registry does not exist when the test starts, so a refused update that had already
    // created or opened it for writing would show here.
    EXPECT_FALSE(sb.exists(kRegistry));
}

TEST_F(BadInput, BackendEntries) {
    // The status depends on which argument is wrong. An unknown id gives 0 even with a bad state,
    // a known id with a state outside its own range gives -1, and the public
    // DORN_InterfaceSetState answers -1 for the same unknown ids. Mode 0x80000003 has 3 in its low
    // bits, so it stays quiet only if the whole 32-bit value is compared.
    sweep({
        // The policy: an id it does not know is an interface without an LED.
        {"Varnok_SetInterface id 22", [&] { return Varnok_SetInterface(DORN_IF_COUNT, 1, nullptr); }, 0, true},
        {"Varnok_SetInterface id -1", [&] { return Varnok_SetInterface(UINT_MAX, UINT_MAX, nullptr); }, 0, true},
        {"Varnok_SetInterface VDSL1 state 4", [&] { return Varnok_SetInterface(12, 4, nullptr); }, -1, true},
        {"Varnok_SetInterface VDSL2 state -1", [&] { return Varnok_SetInterface(13, UINT_MAX, nullptr); }, -1, true},
        {"Varnok_SetInterface SHDAP state 2", [&] { return Varnok_SetInterface(21, 2, nullptr); }, -1, true},
        {"Varnok_SetInterface INTERNET on, null record", [&] { return Varnok_SetInterface(16, 1, nullptr); }, -1, false},
        // Tc modes other than 2, 3 and 4 run nothing.
        {"dorn_sys_load tc mode 0", [&] { return dorn_sys_load(0); }, 0, true},
        {"dorn_sys_load tc mode 1", [&] { return dorn_sys_load(1); }, 0, true},
        {"dorn_sys_load tc mode 5", [&] { return dorn_sys_load(5); }, 0, true},
        {"dorn_sys_load tc mode -1", [&] { return dorn_sys_load(UINT_MAX); }, 0, true},
        {"Varnok_module_load tc mode 0x80000003", [&] { return Varnok_module_load(0x80000003u); }, 0, true},
        {"dorn_sys_unload tc mode -1", [&] { return dorn_sys_unload(UINT_MAX); }, 0, true},
        {"dorn_sys_SWO null", [&] { return dorn_sys_SWO(nullptr); }, 0, true},
        {"Varnok_wanSWO null", [&] { return Varnok_wanSWO(nullptr); }, 0, true},
        {"dorn_sys_setWanPhyGpio 255", [&] { return dorn_sys_setWanPhyGpio(255); }, 0, true},
        {"dorn_syslogset unknown type bits", [&] { return dorn_syslogset(0xffff, 0xfffc); }, 0, true},
    });
}

// The platform-gated operations with a null buffer or record, on a platform
// without their work and on the one with it. Each detection runs in a child:
// the platform is detected once per process.
TEST_F(BadInput, PlatformOperationsWithNullArguments) {
    struct Case {
        const char *cpuinfo;
        // The two return values in call order, joined by a space, because the child hands back one
        // string.
        const char *results;  // dorn_CfgBridgeAccel, dorn_set_brCfg
    } cases[] = {
        {"system type : VARNOK SoC\n", "0 0"},
        {"no marker\n", "0 0"},
        // No platform library is loaded here: the bridge operations fail.
        {"system type : FESKOR\n", "-1 -1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cpuinfo);
        // Written before the child starts, so that the detection in the child reads this
        // platform's text.
        sb.write("/proc/cpuinfo", c.cpuinfo);
        // The parent never calls these operations itself; if it did, every later child would
        // inherit the finished detection. dorn_updateLinkEnable has no status to compare here: the
        // child getting past it to the two results is the check.
        EXPECT_EQ(dorntest::in_child([] {
                      dorn_updateLinkEnable(nullptr);
                      return std::to_string(dorn_CfgBridgeAccel(nullptr)) + " " +
                             std::to_string(dorn_set_brCfg(0, 0, 0, 0));
                  }),
                  c.results);
    }
}

// ------------------------------------------------------------------ unterminated name fields

TEST_F(BadInput, UnterminatedNameFieldsStayWithinTheirBytes) {
    // The record stands alone on the heap, and both names are filled to the last byte with
    // different letters, so bytes of one name that end up in the other field can be told apart.
    Alone<OFLIntf_cfg_t> intf;
    std::memset(intf.p->caIntfName, 'A', sizeof intf.p->caIntfName);
    std::memset(intf.p->caIntfName2, 'B', sizeof intf.p->caIntfName2);
    intf.p->bWan = 0x43;
    EXPECT_EQ(OFLIntfAdd(intf.p), 0);
    EXPECT_EQ(OFLIntfDel(intf.p), 0);
    const auto req = sb.ioctls();
    // One request for the add and one for the delete, in that order; the loop below relies on it.
    ASSERT_EQ(req.size(), 2u);
    // The first request carries both names and the WAN flag. The delete names the interface only:
    // its second name must be all zero and its flag 0, though the caller's record still holds
    // both.
    for (size_t i = 0; i < req.size(); ++i) {
        SCOPED_TRACE(i);
        // The size is checked before the copy, which would otherwise read past a short request.
        ASSERT_EQ(req[i].bytes.size(), sizeof(OFLIfInfo_t));
        OFLIfInfo_t info;
        // Copied instead of cast, because the bytes of a string need not be aligned for the
        // structure.
        std::memcpy(&info, req[i].bytes.data(), sizeof info);
        // Built with a length of 16, since the field arrives without a terminator as well.
        EXPECT_EQ(std::string(info.caIntfName, 16), std::string(16, 'A'));
        EXPECT_EQ(std::string(info.caIntfName2, 16), std::string(16, i == 0 ? 'B' : '\0'));
        EXPECT_EQ(info.nWanFlag, i == 0 ? 1 : 0);  // bWan 0x43 is a WAN interface
    }

    // A name of exactly 16 characters, with nothing after it.
    Alone<char[16]> name;
    // sizeof *name.p is the 16 of the array; sizeof name.p would be the size of a pointer.
    std::memset(name.p, 'C', sizeof *name.p);
    // The simulated driver knows the port only under these 16 characters. A name read one byte too
    // far, or cut to 15, would not find the 9.
    sb.set("ofl.portid." + std::string(16, 'C'), "9");
    EXPECT_EQ(Varnok_PortIdGet(*name.p), 9);

    Alone<Mknod_cfg_t> node;
    std::memset(node.p->caNodePath, 'd', sizeof node.p->caNodePath);
    // The offload requests made earlier in this test are ioctl events and would otherwise be
    // counted against the mknod call.
    sb.clear_events();
    EXPECT_EQ(dorn_sys_mknod(node.p), -1);
    EXPECT_EQ(effects(), Lines{});

    // The device name fills the last 128 bytes of the record.
    Alone<LEDAttr_cfg_t> led;
    led.p->netdev.unMode = LED_NETDEV_LINK;
    led.p->netdev.nBrightness = -1;
    led.p->netdev.nInterval = 50;
    std::memset(led.p->netdev.caDeviceName, 'e', sizeof led.p->netdev.caDeviceName);
    // Holds the layout the test depends on. If a field were added after the name, a read past the
    // name would land in that field, inside the block, and go unnoticed; then the build stops
    // here.
    static_assert(offsetof(LEDAttr_cfg_t, netdev.caDeviceName) + 128 == sizeof(LEDAttr_cfg_t));
    // The kernel refuses a name that long; the library tried the 127 characters.
    EXPECT_EQ(DORN_LEDSetAttribute(5, LED_TRIGGER_NETDEV, led.p), -1);
    // Only the errors are taken, and the line is searched for among them instead of comparing the
    // whole list, because the calls before this one may log errors of their own.
    const Lines errors = log(3);
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "LED_TriggerNetDev: Setting device name failed for LED: /sys/class/leds/internet_led to " +
                            std::string(127, 'e') + " \n"),
              errors.end());
}

// ------------------------------------------------------------------ registry files and keys

// Other programs write the registry too; a NUL byte in one of their lines
// once cut the line short, glued the next line onto it and hid the key's line.
TEST_F(BadInput, RegistryCarriesLinesWithNulBytesByteForByte) {
    using namespace std::string_literals;
    // A line belongs to a key only if it starts with the key. In "\0LAN=1" the first byte is the
    // NUL, so the line is foreign and LAN=2 is the one read and replaced. A NUL inside the value
    // ends the text the reader sees ("1", with no newline), and the update replaces that whole
    // line, junk included. A last line without a newline is given one.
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
        // Each case starts from its own content; nothing of the previous update remains.
        sb.write(kRegistry, c.content);
        const char *got = dorn_getIfData(kRegistry, "LAN");
        if (c.read == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.read);
        }
        EXPECT_EQ(dorn_setIfData(kRegistry, "LAN", 5), 0);
        // Both sides are strings with a length, so the NUL bytes and all that follows them are
        // part of the comparison.
        EXPECT_EQ(sb.read(kRegistry), c.expected);
        EXPECT_TRUE(dorntest::temps_left(sb, kRegistry).empty());
        got = dorn_getIfData(kRegistry, "LAN");
        ASSERT_NE(got, nullptr);
        // The newline of the line is part of the value returned.
        EXPECT_STREQ(got, "5\n");
    }
}

// A key names one line of its own: not empty, no "=", no newline, and its
// line within the 254 characters every reader takes in one piece. Any other
// key would write a line that is some other key's, or none that it finds
// again (a cut line, appended anew at every update).
TEST_F(BadInput, RegistryRefusesKeysThatNameNoLineOfTheirOwn) {
    // Each line is bait for a bad key. An empty key would match "=3", and "A=B" would match
    // "A=B=2", which is the line of key A with the value B=2. The line "A" has no "=" and is no
    // entry of A.
    const std::string old = "LAN=1\n=3\nA=B=2\nA\n";
    const std::string k242(242, 'k'), k243(243, 'k'), k300(300, 'k');
    // Whether a key is accepted can depend on the value. With 243 characters and the value 0 the
    // line has 243 + 2 = 245 characters and fits; with INT_MIN the same key needs 255 and is
    // refused. A key with a newline would write two lines: "LAN=9\nWAN" would change LAN on the
    // way.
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
        // The long keys differ only in their length, so the trace shows the first 20 characters
        // and the length instead of 300 equal letters.
        SCOPED_TRACE(c.key.substr(0, 20) + " length " + std::to_string(c.key.size()));
        sb.write(kRegistry, old);
        const int rc = dorn_setIfData(kRegistry, c.key.c_str(), c.value);
        // Holds for both outcomes: a refused update may not leave a half-made file beside the
        // registry either.
        EXPECT_TRUE(dorntest::temps_left(sb, kRegistry).empty());
        if (!c.accepted) {
            EXPECT_EQ(rc, -1);
            // A refusal leaves every byte of the file as it was, the odd lines included.
            EXPECT_EQ(sb.read(kRegistry), old);
            continue;
        }
        EXPECT_EQ(rc, 0);
        // The old content ends with a newline, so a new key is appended as a line of its own.
        const std::string entry = c.key + "=" + std::to_string(c.value) + "\n";
        EXPECT_EQ(sb.read(kRegistry), old + entry);
        // Found again: the second update rewrites it in place.
        EXPECT_EQ(dorn_setIfData(kRegistry, c.key.c_str(), 4), 0);
        // One line for the key, not two. For the 242-character key the line also shrinks from 254
        // characters to 244, so a rewrite that left the old tail behind would be seen.
        EXPECT_EQ(sb.read(kRegistry), old + c.key + "=4\n");
        const char *got = dorn_getIfData(kRegistry, c.key.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, "4\n");
    }
}

}  // namespace
