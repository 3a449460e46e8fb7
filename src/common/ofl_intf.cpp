// Interfaces attached to and detached from the offload engine, and its hook switch.
#include <cstring>

#include "api.h"
#include "drivers.h"
#include "log.h"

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

}  // namespace

int OFLIntfAdd(OFLIntf_cfg_t *cfg) {
    if (cfg == nullptr) return OFL_ERR_IOCTL;
    OFLIfInfo_t info;
    memset(&info, 0, sizeof info);
    copy_name(info.caIntfName, cfg->caIntfName);
    copy_name(info.caIntfName2, cfg->caIntfName2);
    const NameText name(info.caIntfName);
    if (cfg->bWan == 0) {
        info.bLanFlag = 1;
        const int rc = OFL_IOCTL(OFL_CMD_ADD_LAN_IF, &info);
        if (rc != 0)
            DORN_LOG(dorn::kDebug, "ofl ioctl - add lanif failed .\n");
        else
            DORN_LOG(dorn::kInfo, "ofl ioctl - add lanif %s success \n", name.text);
        return rc;
    }
    info.nWanFlag = 1;
    const int rc = OFL_IOCTL(OFL_CMD_ADD_WAN_IF, &info);
    if (rc != 0)
        DORN_LOG(dorn::kDebug, "ofl ioctl - add Wanif failed .\n");
    else
        DORN_LOG(dorn::kInfo, "ofl ioctl - add wanif %s  success \n", name.text);
    return rc;
}

int OFLIntfDel(OFLIntf_cfg_t *cfg) {
    if (cfg == nullptr) return OFL_ERR_IOCTL;
    OFLIfInfo_t info;
    memset(&info, 0, sizeof info);
    copy_name(info.caIntfName, cfg->caIntfName);
    const NameText name(info.caIntfName);
    if (cfg->bWan == 0) {
        info.bLanFlag = 1;
        const int rc = OFL_IOCTL(OFL_CMD_DEL_LAN_IF, &info);
        if (rc != 0)
            DORN_LOG(dorn::kDebug, "ofl ioctl - del lanif from ofl failed .\n");
        else
            DORN_LOG(dorn::kInfo, "ofl ioctl - del lanif %s from ofl Success .\n", name.text);
        return rc;
    }
    const int rc = OFL_IOCTL(OFL_CMD_DEL_WAN_IF, &info);
    if (rc != 0)
        DORN_LOG(dorn::kDebug, "ofl ioctl - del wanif from ofl failed .\n");
    else
        DORN_LOG(dorn::kInfo, "ofl ioctl - del wanif %s from ofl Success .\n", name.text);
    return rc;
}

int OFLEnHook(OFLEnable_t *rec) {
    if (rec == nullptr) return OFL_ERR_IOCTL;
    const int rc = OFL_IOCTL(OFL_CMD_ENABLE, rec);
    if (rc != 0)
        DORN_LOG(dorn::kDebug, "oflcmd control command failed!\n");
    else
        DORN_LOG(dorn::kDebug, "oflcmd control command SUCCESS!\n");
    return rc;
}
