// Cost of one interface state update against registries of different sizes:
// the file must be read once and written once, so the cost grows with its
// length and nothing else. Run through bench/registry_bench.sh.
//
//   registry_bench count DIR LINES CALLS   calls between two getppid markers, heap counted
//   registry_bench [benchmark options]     timings (Google Benchmark), registry under $TMPDIR or /tmp
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "bench_support.h"
#include "sysdorn.h"

namespace {

// A registry of `lines` lines: the 22 interfaces first, then foreign keys.
// Returns the key in the middle, the one the updates set.
std::string make_registry(const std::string &path, long lines) {
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) return "";
    std::string middle;
    for (long i = 0; i < lines; ++i) {
        const std::string key = i < DORN_IF_COUNT ? caIfName[i] : "KEY" + std::to_string(i);
        if (i == lines / 2) middle = key;
        fprintf(f, "%s=%ld\n", key.c_str(), i % 6);
    }
    if (fclose(f) != 0) return "";
    return middle;
}

#ifdef DORN_HAVE_GBENCH
// The timings' registry directory; the count mode is handed one.
std::string temp_dir() {
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base != nullptr ? base : "/tmp") + "/dorn_regbench_XXXXXX";
    return mkdtemp(templ.data()) != nullptr ? templ : "";
}

void cleanup(const std::string &dir) {
    for (const char *f : {"/interfaces.txt", "/interfaces.txt.lock", "/interfaces.txt.tmp"})
        (void)unlink((dir + f).c_str());
    (void)rmdir(dir.c_str());
}

void BM_Update(benchmark::State &state) {
    const std::string dir = temp_dir();
    const std::string path = dir + "/interfaces.txt";
    const std::string key = make_registry(path, state.range(0));
    if (key.empty()) {
        state.SkipWithError("cannot make the registry");
        return;
    }
    int v = 0;
    bench::start_heap();
    for (auto _ : state)
        if (dorn_setIfData(path.c_str(), key.c_str(), v++ % 6) != 0) state.SkipWithError("update failed");
    bench::stop_heap();
    state.counters["lines"] = static_cast<double>(state.range(0));
    bench::report_heap_per_call(state);
    cleanup(dir);
}
BENCHMARK(BM_Update)->Arg(22)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
#endif
}  // namespace

int main(int argc, char **argv) {
    unsystem_dornLogLevel = 0;
    if (argc == 5 && strcmp(argv[1], "count") == 0) {
        const std::string path = std::string(argv[2]) + "/interfaces.txt";
        const long lines = strtol(argv[3], nullptr, 10);
        const long calls = strtol(argv[4], nullptr, 10);
        const std::string key = make_registry(path, lines);
        if (key.empty() || calls <= 0) return 2;
        const int last = bench::counted_calls(
            calls, [&](long i) { return dorn_setIfData(path.c_str(), key.c_str(), static_cast<int>(i % 6)); });
        printf("%ld lines: %ld update(s), result %d, heap: %lu allocation(s)\n", lines, calls, last, bench::allocs);
        return last == 0 ? 0 : 1;
    }
    return bench::run_timings(argc, argv, "count DIR LINES CALLS");
}
