// The rename pass against the real ip tool: five veth ports in a network
// namespace, listed in a swapped order, are renamed by a real bring-up
// (demo_init), also by one that ignores SIGCHLD as many daemons do. The
// bring-up runs in a private mount namespace where every platform module
// reads as loaded and no module file exists, so nothing but the ports is
// touched. Root only.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "system_support.h"

#ifndef DEMO_INIT_PATH
#define DEMO_INIT_PATH ""
#endif
#ifndef DEMO_INIT_EMULATOR
#define DEMO_INIT_EMULATOR ""
#endif

namespace {

using Lines = std::vector<std::string>;

const Lines kPorts = {"eth0_1", "eth0_2", "eth0_3", "eth0_4", "eth1"};
const char *const kModules[] = {"ofl_api",     "ofl_api_proc", "ofl_swstack", "ofl_swaccel", "osm_wlink",
                                "wlink_rxfw",  "wdp_datapath", "wdp_mode0",   "osm_eth_drv", "osm_pae_hal",
                                "osm_tmu_hal", "osm_mpe_hal",  "osm_dpath_datapath", "ofl_api_tmplbuf", "l2nat"};

// Runs a shell command line of the test itself; its status and output.
std::pair<int, std::string> sh(const std::string &cmd) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, out};
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    const int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Child exit codes for set-up steps that a machine may not allow.
enum Step { kNetns = 101, kUnshare, kPrivate, kBindModules, kBindTree, kSbinOnly, kNoSysfs, kNoSockets, kExec };

const char *step_text(int code) {
    switch (code) {
    case kNetns: return "entering the network namespace";
    case kUnshare: return "a private mount namespace";
    case kPrivate: return "making mounts private";
    case kBindModules: return "covering /proc/modules";
    case kBindTree: return "bind-mounting /lib/modules";
    case kSbinOnly: return "leaving ip in /sbin alone";
    case kNoSysfs: return "hiding sysfs";
    case kNoSockets: return "a seccomp filter refusing sockets";
    case kExec: return "starting demo_init";
    default: return nullptr;
    }
}

// How the daemon that brings the gateway up is started.
struct Daemon {
    // SIGCHLD ignored (kept across exec), so the kernel reaps its children
    // and no exit status is left.
    bool ignore_sigchld = false;
    // No PATH, and ip only in /sbin, as on a busybox gateway.
    bool sbin_only = false;
    // No sysfs in its mount namespace.
    bool no_sysfs = false;
    // Every socket() but netlink's refused (EPERM), so no ifindex can be asked of the kernel either.
    bool no_sockets = false;
};

// Leaves ip in /sbin only, in this mount namespace: /sbin (or what it links
// to) becomes a tmpfs of size=64k holding just ip, and ip in /bin and /usr/bin is
// covered by a file that cannot be run.
bool sbin_only_ip(const std::string &dir) {
    char sbin[PATH_MAX], ip[PATH_MAX] = "";
    if (realpath("/sbin", sbin) == nullptr) return false;
    for (const char *where : {"/bin/ip", "/usr/bin/ip", "/sbin/ip", "/usr/sbin/ip"})
        if (realpath(where, ip) != nullptr) break;
    const std::string ip_real = ip, cover = dir + "/not_ip", inner = std::string(sbin) + "/ip";
    if (access(ip_real.c_str(), X_OK) != 0) return false;
    const int fd = open(cover.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    (void)close(fd);
    if (!dorntest::sys::mount_tmpfs(sbin, "size=64k")) return false;
    const int in = open(inner.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
    if (in < 0) return false;
    (void)close(in);
    if (mount(ip_real.c_str(), inner.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    for (const char *where : {"/bin/ip", "/usr/bin/ip"}) {
        char real[PATH_MAX];
        if (realpath(where, real) != nullptr && std::string(real) != inner &&
            mount(cover.c_str(), real, nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    return access("/bin/ip", X_OK) != 0 && access("/usr/bin/ip", X_OK) != 0;
}

// A seccomp filter that fails every socket() but netlink's (ip renames over
// netlink) with EPERM (x86-64 only).
bool refuse_sockets() {
#if defined(__x86_64__)
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),  // the family's low word
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
#else
    return false;
#endif
}

struct RenameSystemTest : ::testing::Test {
    std::string ns;
    std::string dir;
    bool made_ns = false;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: renames real interfaces in a network namespace";
        if (std::string(DEMO_INIT_PATH).empty()) GTEST_SKIP() << "demo_init is not part of this build";
        if (sh("ip netns list").first != 0) GTEST_SKIP() << "ip netns is unavailable";
        ns = "dornren" + std::to_string(getpid());
        const auto add = sh("ip netns add " + ns);
        if (add.first != 0) GTEST_SKIP() << "ip netns is unavailable: " << add.second;
        made_ns = true;
        for (size_t i = 0; i < kPorts.size(); ++i) {
            const auto r =
                sh("ip -n " + ns + " link add " + kPorts[i] + " type veth peer name peer" + std::to_string(i + 1));
            if (r.first != 0) GTEST_SKIP() << "veth interfaces are unavailable: " << r.second;
        }
        char tmpl[] = "/tmp/dorn_rename.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }

    void TearDown() override {
        if (made_ns) (void)sh("ip netns del " + ns);
        if (!dir.empty()) (void)sh("rm -rf " + dir);
    }

    // Interface names by index, ports only (the peers are named peerN).
    std::map<int, std::string> ports_by_index() const {
        std::map<int, std::string> out;
        std::istringstream in(sh("ip -n " + ns + " -o link show").second);
        static const std::regex line(R"(^([0-9]+): ([^@:]+)[@:])");
        std::string l;
        std::smatch m;
        while (std::getline(in, l))
            if (std::regex_search(l, m, line) && m[2].str().rfind("peer", 0) != 0 && m[2] != "lo")
                out[std::stoi(m[1])] = m[2];
        return out;
    }

    // The console text of a bring-up that ran, or nothing (and a failure)
    // when the machine does not allow a step.
    std::optional<std::string> bring_up_text(const Daemon &daemon) const {
        const std::string console = dir + "/console";
        const int status = bring_up(console, daemon);
        if (const char *step = step_text(status)) {
            ADD_FAILURE() << "this machine does not allow " << step;
            return std::nullopt;
        }
        std::string text = dorntest::read_file(console);
        EXPECT_EQ(status, 0) << text;
        return text;
    }

    // Brings the gateway up inside the namespace; the child's exit status.
    int bring_up(const std::string &console, const Daemon &daemon = {}) const {
        const std::string modules = dir + "/modules", tree = dir + "/lib_modules", ports = dir + "/ports";
        std::string module_list;
        for (const char *m : kModules) module_list += std::string(m) + " 16384 0 - Live 0x00000000\n";
        std::ofstream(modules) << module_list;
        (void)mkdir(tree.c_str(), 0755);
        const std::string stash = dir + "/proc";
        (void)mkdir(stash.c_str(), 0755);
        std::ofstream(ports) << "eth0_4 ETH true\neth0_1 ETH true\neth0_2 ETH true\neth0_3 ETH true\neth1 ETH true\n";
        const std::string netns = "/run/netns/" + ns;

        std::vector<std::string> args;
        std::istringstream emu(DEMO_INIT_EMULATOR);
        for (std::string a; std::getline(emu, a, '|');)
            if (!a.empty()) args.push_back(a);
        args.push_back(DEMO_INIT_PATH);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        const pid_t pid = fork();
        if (pid == 0) {
            const int nsfd = open(netns.c_str(), O_RDONLY | O_CLOEXEC);
            if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) _exit(kNetns);
            if (unshare(CLONE_NEWNS) != 0) _exit(kUnshare);
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kPrivate);
            struct stat st {};
            if (stat("/proc/modules", &st) == 0) {
                if (mount(modules.c_str(), "/proc/modules", nullptr, MS_BIND, nullptr) != 0) _exit(kBindModules);
            } else {
                // A kernel without module support has no /proc/modules to cover:
                // this namespace gets a /proc that holds the list and this
                // process's own directory (the sanitizers read it).
                const std::string pid = std::to_string(getpid());
                if (mount("/proc", stash.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
                    !dorntest::sys::mount_tmpfs("/proc", "size=64k") ||
                    mkdir(("/proc/" + pid).c_str(), 0555) != 0 ||
                    mount((stash + "/" + pid).c_str(), ("/proc/" + pid).c_str(), nullptr, MS_BIND | MS_REC,
                          nullptr) != 0 ||
                    symlink(pid.c_str(), "/proc/self") != 0)
                    _exit(kBindModules);
                const int fd = open("/proc/modules", O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
                if (fd < 0 || write(fd, module_list.data(), module_list.size()) !=
                                  static_cast<ssize_t>(module_list.size()))
                    _exit(kBindModules);
                (void)close(fd);
            }
            if (stat("/lib/modules", &st) == 0 && mount(tree.c_str(), "/lib/modules", nullptr, MS_BIND, nullptr) != 0)
                _exit(kBindTree);
            if (daemon.sbin_only && !sbin_only_ip(dir)) _exit(kSbinOnly);
            if (daemon.no_sysfs && !dorntest::sys::mount_tmpfs("/sys", "size=64k")) _exit(kNoSysfs);
            const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(kExec);
            unsetenv("DORNSIM_ROOT");
            setenv("VEKT_PORTS", ports.c_str(), 1);
            if (daemon.sbin_only)
                unsetenv("PATH");
            else
                setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
            if (daemon.ignore_sigchld) (void)signal(SIGCHLD, SIG_IGN);
            // The emulator (when there is one) is found before the filter is set.
            const std::string program = argv[0][0] == '/' ? argv[0] : "/usr/bin/" + std::string(argv[0]);
            if (daemon.no_sockets && !refuse_sockets()) _exit(kNoSockets);
            execv(program.c_str(), argv.data());
            _exit(kExec);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// The renames a bring-up did, in the order it ran them.
Lines executed_renames(const std::string &text) {
    Lines executed;
    static const std::regex exec(R"(system_dorn\{Varnok_module_init, [0-9]+\}:Executing \[([^\]]*)\])");
    for (std::sregex_iterator it(text.begin(), text.end(), exec), end; it != end; ++it) executed.push_back((*it)[1]);
    return executed;
}

const Lines kRenames = {"ip link set name eth0_4_temp eth0_4", "ip link set name eth0_4 eth0_1",
                        "ip link set name eth0_1 eth0_2", "ip link set name eth0_2 eth0_3",
                        "ip link set name eth0_3 eth0_4_temp"};

// Runs the bring-up and checks the ports took the listed names: the four
// that were eth0_1 to eth0_4 now carry eth0_4, eth0_1, eth0_2 and eth0_3;
// eth1 is unchanged. The console text, or nothing when the machine does not
// allow a step.
std::optional<std::string> renamed(RenameSystemTest &t, const Daemon &daemon = {}) {
    const auto before = t.ports_by_index();
    EXPECT_EQ(before.size(), 5u);
    std::map<std::string, int> index_of;
    for (const auto &[idx, name] : before) index_of[name] = idx;

    const auto ran = t.bring_up_text(daemon);
    if (!ran) return std::nullopt;
    const std::string &text = *ran;
    const auto after = t.ports_by_index();
    EXPECT_EQ(after.at(index_of.at("eth0_1")), "eth0_4");
    EXPECT_EQ(after.at(index_of.at("eth0_2")), "eth0_1");
    EXPECT_EQ(after.at(index_of.at("eth0_3")), "eth0_2");
    EXPECT_EQ(after.at(index_of.at("eth0_4")), "eth0_3");
    EXPECT_EQ(after.at(index_of.at("eth1")), "eth1");
    EXPECT_EQ(executed_renames(text), kRenames);
    return text;
}

// ERROR lines other than those about the extra modules, whose files this
// namespace does not have.
Lines unexpected_errors(const std::string &text) {
    Lines out;
    static const std::regex error(R"(\[ERROR\] system_dorn\{([A-Za-z_]+), [0-9]+\}:([^\n]*))");
    static const std::regex missing_module(R"(DORN ETH-module [a-z_0-9]+ not exist!!)");
    for (std::sregex_iterator it(text.begin(), text.end(), error), end; it != end; ++it)
        if (!std::regex_match((*it)[2].str(), missing_module)) out.push_back((*it)[1].str() + ":" + (*it)[2].str());
    return out;
}

TEST_F(RenameSystemTest, PortsTakeTheListedNames) {
    const auto text = renamed(*this);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("its exit status cannot be known"), std::string::npos) << *text;
    EXPECT_EQ(unexpected_errors(*text), Lines {}) << *text;
}

// A daemon that ignores SIGCHLD gets no exit status from its children: the
// renames still happen, and none is reported as failed. Each says that it ran
// and that its status is unknown, at INFO.
TEST_F(RenameSystemTest, RenamesWithSIGCHLDIgnored) {
    const auto text = renamed(*this, {.ignore_sigchld = true});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(unexpected_errors(*text), Lines {}) << *text;
    Lines unknown;
    static const std::regex line(
        R"(\[([A-Z]+)\] system_dorn\{Varnok_module_init, [0-9]+\}:Command \[([^\]]*)\] ran; its exit status cannot be known \(SIGCHLD is ignored\)\n)");
    for (std::sregex_iterator it(text->begin(), text->end(), line), end; it != end; ++it)
        unknown.push_back((*it)[1].str() + " " + (*it)[2].str());
    Lines expected;
    for (const auto &cmd : kRenames) expected.push_back("INFO " + cmd);
    EXPECT_EQ(unknown, expected) << *text;
}

// A daemon started without PATH on a busybox layout, ip only in /sbin: the
// commands are looked up as busybox's shell would, /sbin first.
TEST_F(RenameSystemTest, BareDaemonFindsIpInSbin) {
    const auto text = renamed(*this, {.sbin_only = true});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(unexpected_errors(*text), Lines {}) << *text;
}

// The second bring-up of a daemon that cannot read /sys/class/net: the
// ports are still known by their ifindex order (asked of the kernel), each
// already carries its listed name, and nothing is renamed.
TEST_F(RenameSystemTest, RepeatedBringUpWithoutSysfsRenamesNothing) {
    ASSERT_TRUE(renamed(*this).has_value());
    const auto before = ports_by_index();
    const auto text = bring_up_text({.no_sysfs = true});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(executed_renames(*text), Lines {}) << *text;
    EXPECT_EQ(unexpected_errors(*text), Lines {}) << *text;
    EXPECT_EQ(ports_by_index(), before);
}

// Neither sysfs nor a socket to ask the kernel with, on the first bring-up:
// the ports are taken to carry their default names, which they do, and an
// ERROR line says why.
TEST_F(RenameSystemTest, NoIndexAtAllFallsBackToTheDefaultNamesWithAnError) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the seccomp filter that refuses sockets is written for x86-64";
#endif
    const auto text = renamed(*this, {.no_sysfs = true, .no_sockets = true});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(unexpected_errors(*text),
              (Lines {"Varnok_module_init:No port index to be had (/sys/class/net/: No such file or directory; "
                      "SIOCGIFINDEX: Operation not permitted): the ports are taken to carry their default names"}))
        << *text;
}

}  // namespace
