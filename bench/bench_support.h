// What the bench programs share: the marker system call that the scripts cut
// strace output at, a heap counter over every allocation of the process, and
// the Google Benchmark run where it is installed.
//
// Defines malloc, calloc, realloc and free: include it in the one source file
// of a bench program.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Set by bench/CMakeLists.txt when the library is found for this target (a
// cross build may see the host's header without a library to link).
#ifdef DORN_HAVE_GBENCH
#include <benchmark/benchmark.h>
#endif

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace bench {

// A system call the library never makes, so strace output can be cut at it.
inline void marker() { (void)syscall(SYS_getppid); }

// Allocations made while `counting` is set; frees of non-null pointers.
inline bool counting = false;
inline unsigned long allocs = 0;
inline unsigned long bytes = 0;
inline unsigned long frees = 0;

// Called for each counted allocation, for a bench that wants to know who
// made it. Allocations the hook makes itself are not counted.
inline void (*on_alloc)(size_t n) = nullptr;
inline thread_local bool t_in_hook = false;

inline void count(size_t n) {
    if (!counting || t_in_hook) return;
    ++allocs;
    bytes += n;
    if (on_alloc != nullptr) {
        t_in_hook = true;
        on_alloc(n);
        t_in_hook = false;
    }
}

inline void start_heap() {
    allocs = 0;
    bytes = 0;
    frees = 0;
    counting = true;
}
inline void stop_heap() { counting = false; }

// `calls` calls of call(i) between two markers, the heap counted; returns the
// last call's result.
template <typename Call>
int counted_calls(long calls, Call call) {
    int last = 0;
    marker();
    start_heap();
    for (long i = 0; i < calls; ++i) last = call(i);
    stop_heap();
    marker();
    return last;
}

#ifdef DORN_HAVE_GBENCH
// The heap counted since start_heap(), per iteration of the timed loop.
inline void report_heap_per_call(benchmark::State &state) {
    state.counters["heap_per_call"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
#endif

// The registered Google Benchmark timings; without the library, the usage
// line (`args`: what the program takes instead).
inline int run_timings(int argc, char **argv, const char *args) {
#ifdef DORN_HAVE_GBENCH
    (void)args;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
#else
    (void)argc;
    fprintf(stderr, "usage: %s %s\n", argv[0], args);
    return 2;
#endif
}

}  // namespace bench

extern "C" void *malloc(size_t n) {
    bench::count(n);
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t a, size_t b) {
    bench::count(a * b);
    return __libc_calloc(a, b);
}
extern "C" void *realloc(void *p, size_t n) {
    bench::count(n);
    return __libc_realloc(p, n);
}
extern "C" void free(void *p) {
    if (bench::counting && p != nullptr) ++bench::frees;
    __libc_free(p);
}
