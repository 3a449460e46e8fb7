// Stack use of every exported call on its deepest paths (bench/stack_bench.h),
// at the default log settings. Each path runs in a child of its own, on a
// thread whose 256 KiB stack is a mapping painted with a pattern (a guard
// page below it); the deepest word no longer holding the pattern is the
// deepest use. Reported per export, the deepest of its paths: from the thread
// function's entry, and with the thread's start-up above it (static TLS,
// the thread descriptor, the C library's start frames).
//
//   stack_bench [--paths] [--tsv] [--jobs N] [--budget BYTES]   on the simulated gateway
//   stack_bench --real [...]                                    the library alone (root)
//
// --paths lists every path; --tsv prints only "export, from entry, with
// start-up, path" lines of the deepest paths, tab-separated (for the script).
// --only FN (or FN:PATH) runs the paths of one export (or one path); --trap BYTES makes the stack past
// BYTES below the entry inaccessible, so a path that goes deeper dies at the
// access that crosses it (run under gdb, follow-fork-mode child, for the frames).
//
// On the simulated gateway the shim's frames count too: every C library call
// the library makes runs through the shim on the same stack. --real runs the
// library alone (a build without the shim, see bench/stack_bench.sh) on real
// paths: each child gets private mount and network namespaces, tmpfs with
// an explicit size (size=4m over /tmp and /opt, size=1m over /run, /proc/driver,
// /sys/class and /dev), files bound over /proc/modules and /proc/cpuinfo (or
// a size=1m tmpfs over /proc where the kernel has no /proc/modules),
// /lib/modules in an overlay (or a size=1m tmpfs), and loses
// CAP_SYS_MODULE (every module load and removal fails with EPERM, so the
// host's modules are never touched). Paths that need a simulator setting run
// on the simulated gateway only.
//
// Exits 1 when a call uses more than the budget (8 KiB, from the entry),
// a child dies, or an exported function has no path.
#include "stack_bench.h"
#include "../tests/system_support.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <linux/capability.h>

#include <algorithm>
#include <climits>
#include <map>

#ifndef STACK_BENCH_REAL_ONLY
#include "sim.h"
#endif

namespace {

using stackbench::Case;
using stackbench::Gateway;
using stackbench::Outcome;
#ifndef STACK_BENCH_REAL_ONLY
using stackbench::SimGateway;
#endif

// ---------------------------------------------------------------- the real gateway

class RealGateway : public Gateway {
public:
    std::string host(const std::string &gw) const override { return gw; }
    void set(const std::string &, const std::string &) override {}
    bool simulated() const override { return false; }
};

bool tmpfs(const char *dir, const char *size, const char *more) {
    return dorntest::sys::mount_tmpfs(dir, size, more, MS_NOSUID);
}

bool bind(const char *from, const char *to) { return mount(from, to, nullptr, MS_BIND, nullptr) == 0; }

bool put(const char *path, const std::string &text) {
    RealGateway g;
    return g.write(path, text);
}

// Without CAP_SYS_MODULE, in the bounding set too (so no command run gets it back).
bool drop_module_capability() {
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_MODULE, 0, 0, 0) != 0) return false;
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &head, data) != 0) return false;
    const uint32_t bit = 1u << (CAP_SYS_MODULE % 32);
    auto &d = data[CAP_SYS_MODULE / 32];
    d.effective &= ~bit;
    d.permitted &= ~bit;
    d.inheritable &= ~bit;
    if (syscall(SYS_capset, &head, data) != 0) return false;
    // The proof: the kernel refuses a removal for want of the capability (or
    // has no modules at all).
    errno = 0;
    return syscall(SYS_delete_module, "stack_bench_probe", O_NONBLOCK) != 0 && (errno == EPERM || errno == ENOSYS);
}

// /lib/modules on a copy-on-write layer (an overlay whose upper layer is in
// the /opt tmpfs), or a size=1m tmpfs where the directory exists. False when neither works.
bool module_tree() {
    struct stat st {};
    if (stat("/lib/modules", &st) == 0) return tmpfs("/lib/modules", "size=1m", "mode=0755");
    char lib[PATH_MAX];
    if (realpath("/lib", lib) == nullptr) return false;
    mkdir("/opt/.stack/upper", 0755);
    mkdir("/opt/.stack/work", 0755);
    const std::string opts = std::string("lowerdir=") + lib + ",upperdir=/opt/.stack/upper,workdir=/opt/.stack/work";
    return mount("overlay", lib, "overlay", 0, opts.c_str()) == 0 && mkdir("/lib/modules", 0755) == 0;
}

// The default gateway on real paths, as the simulator's default sandbox has
// it; a non-zero step number when the machine does not allow a step.
int real_gateway() {
    namespace facts = dorn::facts;
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return 20;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 21;
    if (!tmpfs("/tmp", "size=4m", "mode=1777") || !tmpfs("/opt", "size=4m", "mode=0755")) return 22;
    if (!tmpfs("/run", "size=1m", "mode=0755")) return 22;  // the library's locks, never the host's
    mkdir("/opt/.stack", 0755);
    // /proc/modules and /proc/cpuinfo: files bound over them, or a /proc of
    // our own on a kernel without modules (nothing else of /proc is read).
    struct stat st {};
    if (stat(facts::kProcModules, &st) == 0) {
        if (!put("/opt/.stack/modules", "") || !put("/opt/.stack/cpuinfo", "system type : VARNOK SoC\n")) return 23;
        if (!bind("/opt/.stack/modules", facts::kProcModules) || !bind("/opt/.stack/cpuinfo", "/proc/cpuinfo"))
            return 24;
        if (!tmpfs("/proc/driver", "size=1m", "mode=0755")) return 25;
    } else {
        if (!tmpfs("/proc", "size=1m", "mode=0755")) return 25;
        if (!put(facts::kProcModules, "") || !put("/proc/cpuinfo", "system type : VARNOK SoC\n")) return 23;
        mkdir("/proc/driver", 0755);
    }
    mkdir(facts::kDslDriverDir, 0755);
    if (!tmpfs("/sys/class", "size=1m", "mode=0755")) return 26;
    for (const char *led : facts::kLedNames) {
        const std::string dir = std::string(facts::kLedClass) + led + "/";
        if (!put((dir + "trigger").c_str(), "[none] timer netdev nand-disk heartbeat default-on\n") ||
            !put((dir + "brightness").c_str(), "0\n") || !put((dir + "max_brightness").c_str(), "255\n"))
            return 27;
    }
    mkdir("/sys/class/net", 0755);
    if (!tmpfs("/dev", "size=1m", "mode=0755")) return 28;
    if (mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(DORN_OFL_DEVICE, S_IFCHR | 0666, makedev(1, 3)) != 0)  // refuses every request
        return 29;
    mkdir("/opt/osmira", 0755);
    mkdir("/opt/osmira/etc", 0755);
    mkdir("/opt/osmira/config", 0755);
    // The ports listed out of place, so a bring-up renames (and fails: no such devices here).
    if (!put("/opt/osmira/etc/vekt_ports", "eth0_4 ETH true\neth0_1 ETH true\neth0_2 ETH true\neth0_3 ETH true\n"
                                           "eth1 ETH true\n"))
        return 30;
    if (!module_tree()) return 31;
    struct utsname u {};
    if (uname(&u) != 0) return 32;
    const std::string dir = std::string(facts::kModuleDir) + "5.4.0/";
    std::string dep;
    stackbench::setups::each_module([&](const char *m) {
        (void)put((dir + m + ".ko").c_str(), "");
        dep += std::string("kernel/other/") + m + "_old.ko: kernel/other/dep.ko\n";
    });
    (void)put((dir + facts::kDslLineModule + ".ko").c_str(), "");
    // The running kernel's modules.dep lists none of them: the loader reads it all, then looks further.
    if (!put((std::string(facts::kModuleDir) + u.release + "/modules.dep").c_str(), dep)) return 33;
    if (!drop_module_capability()) return 34;
    return 0;
}

const char *step_text(int step) {
    switch (step) {
    case 10: case 11: return "the painted stack";
    case 12: return "the trap (no stack size puts the entry there)";
    case 20: return "private namespaces (unshare)";
    case 21: return "private mounts";
    case 22: case 25: case 26: case 28: return "a tmpfs over a gateway directory";
    case 23: case 24: return "files bound over /proc/modules and /proc/cpuinfo";
    case 27: case 30: case 33: return "the gateway's files";
    case 29: return "device nodes in /dev";
    case 31: return "/lib/modules (an overlay or a tmpfs)";
    case 32: return "uname";
    case 34: return "dropping CAP_SYS_MODULE";
    case 97: return "the child's exit";
    case 98: return "fork";
    case 99: return "a pipe";
    default: return "a set-up step";
    }
}

std::string grouped(long n) {
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    bool real = false, paths = false, tsv = false;
    std::string only;
    size_t trap = 0;
    unsigned jobs = 6;
    long budget = stackbench::kBudget;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--real") real = true;
        else if (a == "--paths") paths = true;
        else if (a == "--tsv") tsv = true;
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--trap" && i + 1 < argc) trap = static_cast<size_t>(std::atol(argv[++i]));
        else if (a == "--jobs" && i + 1 < argc) jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        else if (a == "--budget" && i + 1 < argc) budget = std::atol(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--real] [--paths] [--tsv] [--jobs N] [--budget BYTES] [--only FN] [--trap BYTES]\n", argv[0]);
            return 2;
        }
    }
#ifdef STACK_BENCH_REAL_ONLY
    if (!real) {
        std::fprintf(stderr, "%s: built without the simulated gateway; run with --real\n", argv[0]);
        return 2;
    }
#else
    if (real) {
        std::fprintf(stderr, "%s: linked with the simulator's shim, which would count; use the build without it\n",
                     argv[0]);
        return 2;
    }
#endif
    if (real && geteuid() != 0) {
        std::fprintf(stderr, "%s --real: needs root (private namespaces, tmpfs mounts of at most 4 MiB)\n", argv[0]);
        return 2;
    }

    const unsigned where = real ? stackbench::kReal : stackbench::kSim;
    std::vector<const Case *> list;
    for (const Case &c : stackbench::cases())
        if ((c.where & where) != 0 && (only.empty() || only == c.fn || only == std::string(c.fn) + ":" + c.path))
            list.push_back(&c);

    const std::vector<Outcome> out = stackbench::run_children(list, jobs, [&](const Case &c, Outcome &o) {
        stackbench::quiet();
        if (real) {
            if ((o.failed_step = real_gateway()) != 0) return;
            RealGateway g;
            c.setup(g);
            stackbench::painted(c.call, o, trap);
        } else {
#ifndef STACK_BENCH_REAL_ONLY
            sim::Sandbox sb;
            SimGateway g(sb);
            c.setup(g);
            stackbench::painted(c.call, o, trap);
#endif
        }
    });

    // With --tsv the table for people goes to standard error.
    FILE *human = tsv ? stderr : stdout;
    std::fprintf(human, "stack use of every exported call, %s, %s, log level %u type %u, %s binding; bytes\n",
#if defined(__x86_64__)
                "x86-64",
#elif defined(__mips__)
                "MIPS32",
#else
                "this target",
#endif
                real ? "the library alone on real files (private namespaces)"
                     : "on the simulated gateway (the shim's frames included)",
                unsystem_dornLogLevel, unsystem_dornLogType, getenv("LD_BIND_NOW") != nullptr ? "immediate" : "lazy");

    bool failed = false;
    // The deepest path of each export, in the order of the table.
    struct Deepest {
        size_t index;
        long from_entry = -1;
    };
    std::vector<std::string> order;
    std::map<std::string, Deepest> deepest;
    for (size_t i = 0; i < list.size(); ++i) {
        const Outcome &o = out[i];
        if (deepest.count(list[i]->fn) == 0) order.push_back(list[i]->fn);
        Deepest &d = deepest[list[i]->fn];
        if (o.signal != 0 || o.failed_step != 0) {
            failed = true;
            if (o.signal != 0)
                std::fprintf(human, "  %s (%s): died of signal %d\n", list[i]->fn, list[i]->path, o.signal);
            else
                std::fprintf(human, "  %s (%s): the child could not set up %s (step %d)\n", list[i]->fn, list[i]->path,
                            step_text(o.failed_step), o.failed_step);
            continue;
        }
        if (o.from_entry > d.from_entry) {
            d.index = i;
            d.from_entry = o.from_entry;
        }
    }
    if (paths) {
        std::fprintf(human, "\n%-30s %10s %10s %7s %7s  %s\n", "export", "from entry", "with start", "status", "seconds", "path");
        for (size_t i = 0; i < list.size(); ++i) {
            const Outcome &o = out[i];
            if (o.signal != 0 || o.failed_step != 0) continue;
            std::fprintf(human, "%-30s %10s %10s %7d %7.2f  %s\n", list[i]->fn, grouped(o.from_entry).c_str(),
                        grouped(o.total).c_str(), o.status, o.seconds, list[i]->path);
        }
        std::fprintf(human, "\n");
    }
    std::fprintf(human, "%-30s %10s %10s  %s\n", "export", "from entry", "with start", "deepest path");
    long startup_min = -1, startup_max = -1;
    for (const std::string &fn : order) {
        const Deepest &d = deepest[fn];
        if (d.from_entry < 0) {
            std::fprintf(human, "%-30s %10s %10s  (no path ran)\n", fn.c_str(), "-", "-");
            continue;
        }
        const Outcome &o = out[d.index];
        const bool over = o.from_entry > budget;
        failed = failed || over;
        std::fprintf(human, "%-30s %10s %10s  %s%s\n", fn.c_str(), grouped(o.from_entry).c_str(),
                     grouped(o.total).c_str(), list[d.index]->path, over ? "   OVER BUDGET" : "");
        if (tsv) std::printf("%s\t%ld\t%ld\t%s\n", fn.c_str(), o.from_entry, o.total, list[d.index]->path);
        startup_min = startup_min < 0 ? o.startup : std::min(startup_min, o.startup);
        startup_max = std::max(startup_max, o.startup);
    }
    std::fprintf(human, "thread start-up (above the entry): %ld to %ld bytes\n", startup_min, startup_max);
    for (const std::string &name : only.empty() ? stackbench::uncovered_exports() : std::vector<std::string>{}) {
        std::fprintf(human, "exported function without a path: %s\n", name.c_str());
        failed = true;
    }
    std::fprintf(human, "budget %s bytes from the entry: %s\n", grouped(budget).c_str(), failed ? "EXCEEDED or failed" : "kept");
    return failed ? 1 : 0;
}
