// System calls and heap allocations of the configuration read and write, the
// counter read and the platform detection. Run through bench/cfg_bench.sh,
// which gives the program a private /opt, /dev and /proc/cpuinfo and counts
// the system calls between the program's two markers with strace.
//
//   cfg_bench OP CALLS      OP: sysset sysget stats platform-first platform-cached
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_support.h"
#include "sysdorn.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s sysset|sysget|stats|platform-first|platform-cached CALLS\n", argv[0]);
        return 2;
    }
    const char *op = argv[1];
    const long calls = strtol(argv[2], nullptr, 10);
    // Logging is not part of what is measured.
    unsystem_dornLogLevel = 0;

    SysCfg_t cfg = {1, 2, 0, 1, 1, 0, 3};
    ProcessorStats_t stats = {};
    stats.nSelect = 2;
    int (*run)() = nullptr;
    static SysCfg_t *s_cfg = &cfg;
    static ProcessorStats_t *s_stats = &stats;
    if (strcmp(op, "sysset") == 0) {
        run = [] { return SysSet(s_cfg); };
    } else if (strcmp(op, "sysget") == 0) {
        if (SysSet(&cfg) != 0) return 1;
        run = [] { return SysGet(s_cfg); };
    } else if (strcmp(op, "stats") == 0) {
        run = [] { return stats_counter(s_stats); };
        (void)get_hw_platform();  // the counter read's own detection is the cached call
    } else if (strcmp(op, "platform-first") == 0) {
        run = [] { return get_hw_platform(); };
    } else if (strcmp(op, "platform-cached") == 0) {
        if (get_hw_platform() <= 0) return 1;
        run = [] { return get_hw_platform(); };
    } else {
        return 2;
    }

    const int last = bench::counted_calls(calls, [run](long) { return run(); });
    printf("%s: %ld call(s), result %d, heap: %lu allocation(s), %lu byte(s), %lu free(s)\n", op, calls,
           last, bench::allocs, bench::bytes, bench::frees);
    return 0;
}
