// The shared-file writer's budgets: system calls and heap of one update
// (counted between markers), and the time of updates of the registry in
// /tmp with and without many unrelated files beside it. Run through
// bench/budget.sh, which gives it a private mount namespace with its own
// /tmp, /run and /opt.
//
//   budget_bench count OP     OP once between two getppid markers, heap counted:
//                             registry (dorn_setIfData of LAN on a 22-key
//                             /tmp/interfaces.txt, its lock existing),
//                             sysset, sysupdate (each changing the file),
//                             sysset-same (a record the file holds)
//   budget_bench time FILES CALLS  CALLS registry updates with FILES unrelated
//                             files in /tmp; µs per update
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "sysdorn.h"

namespace {

constexpr const char *kRegistry = "/tmp/interfaces.txt";

// The 22 interfaces' lines, and one update so the lock file exists.
bool prepare_registry() {
    for (unsigned i = 0; i < DORN_IF_COUNT; ++i)
        if (dorn_setIfData(kRegistry, caIfName[i], 0) != 0) return false;
    return true;
}

int count(const char *op) {
    SysCfg_t cfg = {1, 2, 0, 1, 1, 0, 3};
    if (!prepare_registry() || SysSet(&cfg) != 0) return 2;
    SysCfg_t other = {5, 2, 0, 1, 1, 0, 3};
    int rc = -1;
    if (strcmp(op, "registry") == 0) {
        rc = bench::counted_calls(1, [](long) { return dorn_setIfData(kRegistry, "LAN", 1); });
    } else if (strcmp(op, "sysset") == 0) {
        rc = bench::counted_calls(1, [&](long) { return SysSet(&other); });
    } else if (strcmp(op, "sysupdate") == 0) {
        rc = bench::counted_calls(1, [&](long) { return SysUpdate(&other, SYSCFG_FIELD_PRIMARYWAN); });
    } else if (strcmp(op, "sysset-same") == 0) {
        rc = bench::counted_calls(1, [&](long) { return SysSet(&cfg); });
    } else {
        return 2;
    }
    printf("%s: result %d, heap: %lu allocation(s), %lu bytes\n", op, rc, bench::allocs, bench::bytes);
    return rc == 0 ? 0 : 1;
}

int time_updates(long files, long calls) {
    for (long i = 0; i < files; ++i) {
        const std::string name = "/tmp/unrelated-" + std::to_string(i);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return 2;
        (void)close(fd);
    }
    if (!prepare_registry()) return 2;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i)
        if (dorn_setIfData(kRegistry, "LAN", static_cast<int>(i % 6)) != 0) return 1;
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    printf("%ld unrelated files: %.1f us per update\n", files, us / static_cast<double>(calls));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    unsystem_dornLogLevel = 0;
    if (argc == 3 && strcmp(argv[1], "count") == 0) return count(argv[2]);
    if (argc == 4 && strcmp(argv[1], "time") == 0) return time_updates(strtol(argv[2], nullptr, 10), strtol(argv[3], nullptr, 10));
    fprintf(stderr, "usage: %s count registry|sysset|sysupdate|sysset-same | time FILES CALLS\n", argv[0]);
    return 2;
}
