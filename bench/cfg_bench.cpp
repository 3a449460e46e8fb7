// System calls and heap allocations of the configuration read and write, the
// counter read and the platform detection. Run through bench/cfg_bench.sh,
// which gives the program a private /opt, /dev and /proc/cpuinfo and counts
// the system calls between the two markers below with strace.
//
//   cfg_bench OP CALLS      OP: sysset sysget stats platform-first platform-cached
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "sysdorn.h"

// Every allocation of the process goes through these; only those between
// the markers are counted.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace {
bool g_counting = false;
unsigned long g_allocs = 0;
unsigned long g_bytes = 0;
unsigned long g_frees = 0;

void count(size_t n) {
    if (!g_counting) return;
    ++g_allocs;
    g_bytes += n;
}

// A system call the library never makes, so strace output can be cut at it.
void marker() { (void)syscall(SYS_getppid); }
}  // namespace

extern "C" void *malloc(size_t n) {
    count(n);
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t a, size_t b) {
    count(a * b);
    return __libc_calloc(a, b);
}
extern "C" void *realloc(void *p, size_t n) {
    count(n);
    return __libc_realloc(p, n);
}
extern "C" void free(void *p) {
    if (g_counting && p != nullptr) ++g_frees;
    __libc_free(p);
}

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

    int last = 0;
    marker();
    g_counting = true;
    for (long i = 0; i < calls; ++i) last = run();
    g_counting = false;
    marker();
    printf("%s: %ld call(s), result %d, heap: %lu allocation(s), %lu byte(s), %lu free(s)\n", op, calls,
           last, g_allocs, g_bytes, g_frees);
    return 0;
}
