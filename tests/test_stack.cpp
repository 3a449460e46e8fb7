// Small thread stacks: every exported call, on the deepest paths of
// bench/stack_bench.h, runs on a thread of 16 KiB of stack with a guard page
// below it (embedded daemons give their threads 16 to 32 KiB) and comes back
// with its status. How deep each goes is bench/stack_bench's to measure.
//
// The simulated gateway's shim runs on the same stack: every C library call
// of the library goes through it, so its frames count here too. While one
// intercepted call alone takes more than kShimAllowance bytes, the calls
// cannot be judged on 16 KiB and are skipped, with the figure.
#include <gtest/gtest.h>

#include "../bench/stack_bench.h"
#include "sim.h"

namespace {

using stackbench::Case;
using stackbench::Outcome;
using stackbench::SimGateway;

#if defined(__SANITIZE_ADDRESS__)
#define DORN_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DORN_STACK_SANITIZED 1
#endif
#endif

// The sanitizers' redzones make every frame several times larger: the budget
// is the plain build's.
#ifdef DORN_STACK_SANITIZED
constexpr size_t kScale = 4;
#else
constexpr size_t kScale = 1;
#endif
constexpr size_t kThreadStack = kScale * 16384;

constexpr long kShimAllowance = kScale * 2048;

// The call on a thread of kThreadStack bytes of stack (its TLS and thread
// descriptor included) above an inaccessible guard page.
void on_small_thread(int (*call)(), Outcome &o) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (pthread_attr_setstacksize(&attr, kThreadStack) != 0) {
        // The C library refuses a stack this small (MIPS: its minimum is
        // 128 KiB): a mapping of that minimum whose lower part is
        // inaccessible leaves the same kThreadStack bytes usable.
        const long min = sysconf(_SC_THREAD_STACK_MIN);
        const size_t size = (static_cast<size_t>(min > 0 ? min : 131072) + page - 1) / page * page;
        void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (map == MAP_FAILED || size <= kThreadStack || mprotect(map, size - kThreadStack, PROT_NONE) != 0 ||
            pthread_attr_setstack(&attr, map, size) != 0) {
            o.failed_step = 1;
            return;
        }
    } else if (pthread_attr_setguardsize(&attr, page) != 0) {
        o.failed_step = 2;
        return;
    }
    stackbench::ThreadCall t{call};
    pthread_t thread;
    if (pthread_create(&thread, &attr, stackbench::thread_body, &t) != 0) {
        o.failed_step = 3;
        return;
    }
    pthread_join(thread, nullptr);
    o.status = t.status;
}

std::vector<const Case *> simulated_cases() {
    std::vector<const Case *> list;
    for (const Case &c : stackbench::cases())
        if ((c.where & stackbench::kSim) != 0) list.push_back(&c);
    return list;
}

// Every path once, eight children at a time (the lock waits take 3 s each).
const std::vector<Outcome> &outcomes() {
    static const std::vector<Outcome> out =
        stackbench::run_children(simulated_cases(), 8, [](const Case &c, Outcome &o) {
            stackbench::quiet();
            sim::Sandbox sb;
            SimGateway g(sb);
            c.setup(g);
            on_small_thread(c.call, o);
        });
    return out;
}

// The shim's own use for one call on a gateway path, on a painted stack.
const Outcome &shim_probe() {
    static const Case probe{"access", stackbench::setups::nothing,
                            [] { return ::access(dorn::facts::kDebugMarker, F_OK); }, -1, stackbench::kSim,
                            "a gateway path"};
    static const std::vector<Outcome> out =
        stackbench::run_children({&probe}, 1, [](const Case &c, Outcome &o) {
            sim::Sandbox sb;
            stackbench::painted(c.call, o);
        });
    return out.at(0);
}

struct SmallStack : ::testing::TestWithParam<size_t> {};

TEST_P(SmallStack, TheCallComesBackWithItsStatus) {
    const Outcome &shim = shim_probe();
    ASSERT_EQ(shim.signal + shim.failed_step, 0) << "the shim's probe failed";
    if (shim.from_entry > kShimAllowance)
        GTEST_SKIP() << "the simulator's shim takes " << shim.from_entry << " bytes of stack for one access() of a "
                     << "gateway path, more than the " << kShimAllowance << " bytes it may add to a budget of "
                     << kThreadStack << " bytes";
    const Case &c = *simulated_cases().at(GetParam());
    const Outcome &o = outcomes().at(GetParam());
    SCOPED_TRACE(std::string(c.fn) + ": " + c.path);
    ASSERT_EQ(o.signal, 0) << "died of signal " << o.signal << " (" << strsignal(o.signal) << ") on "
                           << kThreadStack << " bytes of stack";
    ASSERT_EQ(o.failed_step, 0) << "the child could not run the call";
    EXPECT_EQ(o.status, c.expect);
}

INSTANTIATE_TEST_SUITE_P(EveryExport, SmallStack, ::testing::Range<size_t>(0, simulated_cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(simulated_cases().at(info.param)->fn) + "_" +
                                    std::to_string(info.param);
                         });

TEST(SmallStackPaths, EveryExportedFunctionHasOne) {
    EXPECT_EQ(stackbench::uncovered_exports(), std::vector<std::string>{});
}

}  // namespace
