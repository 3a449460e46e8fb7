// Processor event counters: their modules, their device node and one counter read.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "../front/modules.h"
#include "../front/hw_platform.h"
#include "drivers.h"
#include "gateway_facts.h"
#include "ioctl_request.h"
#include "log.h"
#include "procstat.h"

namespace dorn::procstat {
namespace {

// In load order; unloaded from the last to the first.
constexpr const char *const *kModules = facts::kCounterModuleFiles;
constexpr uint32_t kModuleCount = facts::count(facts::kCounterModuleFiles);

// Failures of the counter read are reported as these positive error numbers.
constexpr int kNoMemory = DORN_STATS_ERR_NOMEM;
constexpr int kNoDevice = DORN_STATS_ERR_OPEN;
constexpr int kBadRecord = 22;  // EINVAL

// The driver's record is read as 3 groups of 3 sets of 2 counters, 18 values in all; one call
// hands back the chosen set of each group, 6 values.
constexpr uint32_t kSets = 3;
constexpr uint32_t kGroups = 3;
constexpr uint32_t kPerSet = 2;

}  // namespace

// The node is made only once modules::load has succeeded; that call skips modules already loaded
// and stops at the first one that fails.
int init() {
    constexpr const char *op = "Processor_init";
    int rc = modules::load(kModules, kModuleCount, nullptr);
    if (rc != 0) {
        DORN_LOG_AS(op, kCrit, "Processor module load failed!\n");
        return rc;
    }
    DORN_LOG_AS(op, kInfo, "insmod for processor moudles successful.\n");

    Mknod_cfg_t node;
    // Zeroing the record and copying at most one byte less than the field keeps a terminator in
    // caNodePath; make_node refuses a path without one.
    memset(&node, 0, sizeof node);
    strncpy(node.caNodePath, DORN_KVO_DEVICE, sizeof node.caNodePath - 1);
    node.nMajor = KVO_MAJOR;
    node.nMinor = KVO_MINOR;
    rc = modules::make_node(&node);
    if (rc != 0) {
        DORN_LOG_AS(op, kCrit, "make nod for processor moudles failed!\n");
        return rc;
    }
    DORN_LOG_AS(op, kInfo, "make nod processor moudles successful.\n");
    return 0;
}

// modules::unload starts from -1 and changes that only when it tries a removal, so a call that
// finds none of the modules loaded is reported as a failure too.
int uninit() {
    const int rc = modules::unload(kModules, kModuleCount);
    if (rc != 0) DORN_LOG_AS("Processor_uninit", kCrit, "Processor module unload failed!\n");
    return rc;
}

int read_counters(ProcessorStats_t *stats) {
    constexpr const char *op = "stats_counter";
    if (stats == nullptr) return kBadRecord;
    auto *rec = static_cast<KVOCounters_t *>(calloc(1, sizeof(KVOCounters_t)));
    if (rec == nullptr) {
        DORN_LOG_AS(op, kCrit, "Calloc failed for ProcessorEvent : %s\n", strerror(kNoMemory));
        return kNoMemory;
    }
    const int fd = open(DORN_KVO_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        DORN_LOG_AS(op, kCrit, "open PROCESSOREVENT_DEVICE FD failed Error : %s\n", strerror(kNoDevice));
        free(rec);
        return kNoDevice;
    }
    rec->nParam = stats->nParam;
    rec->nPlatform = static_cast<uint32_t>(hw_platform::detect());

    const int rc = ioctl(fd, ioctl_request(KVO_CMD_GET_COUNTERS), rec);
    if (rc != 0) {
        DORN_LOG_AS(op, kErr, "IOCTL Call Counter for Processor stats failed: %s\n", strerror(errno));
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

}  // namespace dorn::procstat

int Processor_init(void) { return dorn::procstat::init(); }

int Processor_uninit(void) { return dorn::procstat::uninit(); }

int stats_counter(ProcessorStats_t *stats) { return dorn::procstat::read_counters(stats); }
