// Cost of a bring-up (dorn_sys_init) beyond the half-second pauses, the heap
// allocations it makes and by whom, and the system calls of one offload
// request. Run through bench/bringup_bench.sh.
//
//   bringup_bench cpu N     under dornsim: N bring-ups from an empty module list
//                           (sleeps recorded, not slept); CPU time per bring-up
//   bringup_bench heap      on the real system (in private namespaces): one
//                           bring-up, every allocation attributed to the first
//                           object on the stack that is not the C library
//   bringup_bench ioctl N   N offload requests between two getppid markers
#include <dlfcn.h>
#include <execinfo.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "drivers.h"
#include "sysdorn.h"

namespace {

// ---------------------------------------------------------------- heap by object

constexpr int kMaxSites = 64;
struct Site {
    char who[96];
    unsigned long count;
    unsigned long bytes;
};
Site g_sites[kMaxSites];
int g_nsites = 0;

const char *base(const char *path) {
    const char *s = path != nullptr ? strrchr(path, '/') : nullptr;
    return s != nullptr ? s + 1 : (path != nullptr ? path : "?");
}

bool is_libc(const char *obj) { return strncmp(obj, "libc.so", 7) == 0 || strncmp(obj, "ld-linux", 8) == 0; }

// "OBJECT" for an allocation made by that object's own code, "OBJECT via
// FUNCTION" for one the C library made inside FUNCTION on its behalf.
void attribute(size_t n) {
    void *frames[24];
    const int depth = backtrace(frames, 24);
    char who[96] = "?";
    const char *via = nullptr;
    Dl_info self {};
    (void)dladdr(reinterpret_cast<void *>(&attribute), &self);
    int i = 0;
    while (i < depth) {  // this counter and the malloc above it
        Dl_info info {};
        if (dladdr(frames[i], &info) == 0 || info.dli_fbase != self.dli_fbase) break;
        ++i;
    }
    for (; i < depth; ++i) {
        Dl_info info {};
        if (dladdr(frames[i], &info) == 0) continue;
        const char *obj = base(info.dli_fname);
        if (is_libc(obj)) {
            // The outermost exported C library function; inner ones may have no name.
            if (info.dli_sname != nullptr || via == nullptr) via = info.dli_sname ? info.dli_sname : "the C library";
            continue;
        }
        if (via != nullptr)
            snprintf(who, sizeof who, "%s via %s", obj, via);
        else
            snprintf(who, sizeof who, "%s", obj);
        break;
    }
    for (int i = 0; i < g_nsites; ++i) {
        if (strcmp(g_sites[i].who, who) == 0) {
            ++g_sites[i].count;
            g_sites[i].bytes += n;
            return;
        }
    }
    if (g_nsites < kMaxSites) {
        Site &s = g_sites[g_nsites++];
        snprintf(s.who, sizeof s.who, "%s", who);
        s.count = 1;
        s.bytes = n;
    }
}

double cpu_ms() {
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The sandbox's module list, written directly (the shim leaves its own root alone).
bool clear_modules() {
    const char *root = getenv("DORNSIM_ROOT");
    if (root == nullptr) return false;
    FILE *f = fopen((std::string(root) + "/proc/modules").c_str(), "w");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

// libvekt counts a module that is loaded already as loaded; so must the fake.
bool model_libvekt() {
    FILE *f = fopen((std::string(getenv("DORNSIM_ROOT")) + "/.sim/settings").c_str(), "a");
    if (f == nullptr) return false;
    fputs("vekt.insmod.ofl_api_tmplbuf=0\nvekt.insmod.l2nat=0\n", f);
    fclose(f);
    return true;
}

int run_cpu(long n) {
    if (!clear_modules() || !model_libvekt()) {
        fprintf(stderr, "cpu: run me under dornsim\n");
        return 2;
    }
    std::vector<double> fresh, again;
    int status = 0;
    for (long i = 0; i < n; ++i) {
        clear_modules();
        double t = cpu_ms();
        status |= dorn_sys_init();
        fresh.push_back(cpu_ms() - t);
        t = cpu_ms();
        status |= dorn_sys_init();  // everything loaded now
        again.push_back(cpu_ms() - t);
    }
    auto report = [](const char *what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        printf("%-34s min %.3f ms  median %.3f ms  max %.3f ms  (%zu runs)\n", what, v.front(), v[v.size() / 2],
               v.back(), v.size());
    };
    report("bring-up from no module:", fresh);
    report("bring-up with all modules loaded:", again);
    return status != 0;
}

int run_heap() {
    void *warm[4];
    (void)backtrace(warm, 4);  // loads the unwinder before counting starts
    bench::on_alloc = attribute;
    bench::start_heap();
    const int rc = dorn_sys_init();
    bench::stop_heap();
    printf("bring-up status %d; heap allocations during it:\n", rc);
    if (g_nsites == 0) printf("  none\n");
    for (int i = 0; i < g_nsites; ++i)
        printf("  %-44s %3lu allocation(s), %6lu byte(s)\n", g_sites[i].who, g_sites[i].count, g_sites[i].bytes);
    return 0;
}

int run_ioctl(long n) {
    OFLEnable_t rec {1, 1, 0};
    int rc = 0;
    bench::marker();
    for (long i = 0; i < n; ++i) rc = OFL_IOCTL(OFL_CMD_ENABLE, &rec);
    bench::marker();
    printf("%ld request(s), last result %d\n", n, rc);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Logging is not part of what is measured.
    unsystem_dornLogLevel = 0;
    const char *mode = argc > 1 ? argv[1] : "";
    const long n = argc > 2 ? strtol(argv[2], nullptr, 10) : 1;
    if (strcmp(mode, "cpu") == 0) return run_cpu(n);
    if (strcmp(mode, "heap") == 0) return run_heap();
    if (strcmp(mode, "ioctl") == 0) return run_ioctl(n);
    fprintf(stderr, "usage: %s cpu N | heap | ioctl N\n", argv[0]);
    return 2;
}
