// Processor event counters: their modules, their device node and one counter read.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "api.h"
#include "drivers.h"
#include "ioctl_request.h"
#include "log.h"

namespace {

// In load order; unloaded from the last to the first.
const char *kModules[] = {"kvostat_noIRQ.ko", "kvoevent_collect.ko"};

ModuleList_cfg_t module_list() {
    return ModuleList_cfg_t{kModules, sizeof kModules / sizeof kModules[0], nullptr};
}

// Failures of the counter read are reported as these positive error numbers.
constexpr int kNoMemory = 12;
constexpr int kNoDevice = 2;
constexpr int kBadRecord = 22;

constexpr uint32_t kSets = 3;
constexpr uint32_t kGroups = 3;
constexpr uint32_t kPerSet = 2;

}  // namespace

int Processor_init(void) {
    ModuleList_cfg_t list = module_list();
    int rc = dorn_sys_generic_load(&list);
    if (rc != 0) {
        DORN_LOG(dorn::kCrit, "Processor module load failed!\n");
        return rc;
    }
    DORN_LOG(dorn::kInfo, "insmod for processor moudles successful.\n");

    Mknod_cfg_t node;
    memset(&node, 0, sizeof node);
    strncpy(node.caNodePath, DORN_KVO_DEVICE, sizeof node.caNodePath - 1);
    node.nMajor = KVO_MAJOR;
    node.nMinor = KVO_MINOR;
    rc = dorn_sys_mknod(&node);
    if (rc != 0) {
        DORN_LOG(dorn::kCrit, "make nod for processor moudles failed!\n");
        return rc;
    }
    DORN_LOG(dorn::kInfo, "make nod processor moudles successful.\n");
    return 0;
}

int Processor_uninit(void) {
    ModuleList_cfg_t list = module_list();
    const int rc = dorn_sys_generic_unload(&list);
    if (rc != 0) DORN_LOG(dorn::kCrit, "Processor module unload failed!\n");
    return rc;
}

int stats_counter(ProcessorStats_t *stats) {
    if (stats == nullptr) return kBadRecord;
    auto *rec = static_cast<KVOCounters_t *>(calloc(1, sizeof(KVOCounters_t)));
    if (rec == nullptr) {
        DORN_LOG(dorn::kCrit, "Calloc failed for ProcessorEvent : %s\n", strerror(kNoMemory));
        return kNoMemory;
    }
    const int fd = open(DORN_KVO_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        DORN_LOG(dorn::kCrit, "open PROCESSOREVENT_DEVICE FD failed Error : %s\n", strerror(kNoDevice));
        free(rec);
        return kNoDevice;
    }
    rec->nParam = stats->nParam;
    rec->nPlatform = static_cast<uint32_t>(get_hw_platform());

    const int rc = ioctl(fd, dorn::ioctl_request(KVO_CMD_GET_COUNTERS), rec);
    if (rc != 0) {
        DORN_LOG(dorn::kErr, "IOCTL Call Counter for Processor stats failed: %s\n", strerror(errno));
    } else if (stats->nSelect >= 1 && stats->nSelect <= kSets) {
        // Group g holds the sets one after the other, each two counters wide.
        const uint32_t set = stats->nSelect - 1;
        for (uint32_t g = 0; g < kGroups; ++g)
            for (uint32_t i = 0; i < kPerSet; ++i)
                stats->ullCounters[kPerSet * g + i] = rec->aullCounters[g * kSets * kPerSet + set * kPerSet + i];
    }
    (void)close(fd);
    free(rec);
    return rc;
}
