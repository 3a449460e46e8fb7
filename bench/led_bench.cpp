// Cost of LED writes: one attribute value, and a whole timer request with all
// four values. Run through bench/led_bench.sh, which gives the program a
// private /sys/class/leds and counts the system calls between the markers.
//
//   led_bench count attr|timer|netdev CALLS   calls between two getppid markers, heap counted
//   led_bench [benchmark options]             timings (Google Benchmark)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_support.h"
#include "sysdorn.h"

namespace {

const char kAttr[] = "/sys/class/leds/internet_led/brightness";

int op_attr() { return LED_SetAttribute(kAttr, "255"); }
int op_timer() {
    LEDAttr_cfg_t rec{};
    rec.timer.nBrightness = 255;
    rec.timer.nDelayOn = 250;
    rec.timer.nDelayOff = 250;
    return DORN_LEDSetAttribute(0, LED_TRIGGER_TIMER, &rec);
}
int op_netdev() {
    LEDAttr_cfg_t rec{};
    rec.netdev.unMode = 7;
    rec.netdev.nBrightness = 100;
    rec.netdev.nInterval = 100;
    memcpy(rec.netdev.caDeviceName, "nas0", 5);
    return DORN_LEDSetAttribute(5, LED_TRIGGER_NETDEV, &rec);
}

int (*pick(const char *op))() {
    if (strcmp(op, "attr") == 0) return op_attr;
    if (strcmp(op, "timer") == 0) return op_timer;
    if (strcmp(op, "netdev") == 0) return op_netdev;
    return nullptr;
}

#ifdef DORN_HAVE_GBENCH
void run(benchmark::State &state, int (*op)()) {
    bench::start_heap();
    for (auto _ : state)
        if (op() != 0) state.SkipWithError("LED write failed (run through led_bench.sh)");
    bench::stop_heap();
    bench::report_heap_per_call(state);
}
void BM_SetAttribute(benchmark::State &state) { run(state, op_attr); }
void BM_TimerRequest(benchmark::State &state) { run(state, op_timer); }
void BM_NetdevRequest(benchmark::State &state) { run(state, op_netdev); }
BENCHMARK(BM_SetAttribute);
BENCHMARK(BM_TimerRequest);
BENCHMARK(BM_NetdevRequest);
#endif
}  // namespace

int main(int argc, char **argv) {
    unsystem_dornLogLevel = 0;  // logging is not what is measured
    if (argc == 4 && strcmp(argv[1], "count") == 0) {
        int (*op)() = pick(argv[2]);
        const long calls = strtol(argv[3], nullptr, 10);
        if (op == nullptr || calls <= 0) return 2;
        const int last = bench::counted_calls(calls, [op](long) { return op(); });
        printf("%s: %ld call(s), result %d, heap: %lu allocation(s)\n", argv[2], calls, last, bench::allocs);
        return last == 0 ? 0 : 1;
    }
    return bench::run_timings(argc, argv, "count attr|timer|netdev CALLS");
}
