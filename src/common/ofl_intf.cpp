// Interfaces attached to and detached from the offload engine, and its hook switch.
#include <cstring>

#include "drivers.h"
#include "engine.h"
#include "log.h"

namespace dorn::engine {
namespace {

constexpr size_t kNameField = 16;

// A caller's name field need not be terminated: never read past its 16 bytes.
void copy_name(char (&dst)[kNameField], const char (&src)[kNameField]) {
    memcpy(dst, src, strnlen(src, kNameField));
}

// The name as a printable string, cut at the field's end.
struct NameText {
    explicit NameText(const char (&field)[kNameField]) {
        const size_t n = strnlen(field, kNameField);
        memcpy(text, field, n);
        text[n] = '\0';
    }
    char text[kNameField + 1];
};

// One attach or detach: which request, which flag and names it sends, and
// what it logs (the success line carries the interface name between its two
// parts; the newline stays in the format, where the log leaves it alone).
struct Step {
    uint32_t request;
    bool lan_flag;
    bool wan_flag;
    bool second_name;
    const char *failed;
    const char *done_before;
    const char *done_after;
};

// [detach][wan]
constexpr Step kSteps[2][2] = {
    {{OFL_CMD_ADD_LAN_IF, true, false, true, "ofl ioctl - add lanif failed .", "ofl ioctl - add lanif ", " success "},
     {OFL_CMD_ADD_WAN_IF, false, true, true, "ofl ioctl - add Wanif failed .", "ofl ioctl - add wanif ", "  success "}},
    {{OFL_CMD_DEL_LAN_IF, true, false, false, "ofl ioctl - del lanif from ofl failed .", "ofl ioctl - del lanif ",
      " from ofl Success ."},
     {OFL_CMD_DEL_WAN_IF, false, false, false, "ofl ioctl - del wanif from ofl failed .", "ofl ioctl - del wanif ",
      " from ofl Success ."}},
};

int attach_step(const char *op, const OFLIntf_cfg_t *cfg, bool detach) {
    if (cfg == nullptr) return OFL_ERR_IOCTL;
    const Step &s = kSteps[detach][cfg->bWan != 0];
    OFLIfInfo_t info;
    memset(&info, 0, sizeof info);
    copy_name(info.caIntfName, cfg->caIntfName);
    if (s.second_name) copy_name(info.caIntfName2, cfg->caIntfName2);
    if (s.lan_flag) info.bLanFlag = 1;
    if (s.wan_flag) info.nWanFlag = 1;
    const NameText name(info.caIntfName);
    const int rc = request(s.request, &info);
    if (rc != 0)
        DORN_LOG_AS(op, kDebug, "%s\n", s.failed);
    else
        DORN_LOG_AS(op, kInfo, "%s%s%s\n", s.done_before, name.text, s.done_after);
    return rc;
}

}  // namespace

int attach(const OFLIntf_cfg_t *cfg) { return attach_step("OFLIntfAdd", cfg, false); }

int detach(const OFLIntf_cfg_t *cfg) { return attach_step("OFLIntfDel", cfg, true); }

int hook(OFLEnable_t *rec) {
    constexpr const char *op = "OFLEnHook";
    if (rec == nullptr) return OFL_ERR_IOCTL;
    const int rc = request(OFL_CMD_ENABLE, rec);
    if (rc != 0)
        DORN_LOG_AS(op, kDebug, "oflcmd control command failed!\n");
    else
        DORN_LOG_AS(op, kDebug, "oflcmd control command SUCCESS!\n");
    return rc;
}

}  // namespace dorn::engine

int OFLIntfAdd(OFLIntf_cfg_t *cfg) { return dorn::engine::attach(cfg); }

int OFLIntfDel(OFLIntf_cfg_t *cfg) { return dorn::engine::detach(cfg); }

int OFLEnHook(OFLEnable_t *rec) { return dorn::engine::hook(rec); }
