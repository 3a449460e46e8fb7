// How dornsim starts the program: natively with the shim preloaded, or, for
// a program built for another architecture (a MIPS daemon on a PC), under
// qemu-ARCH with the shim built for that architecture.
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dornsim.h"

namespace dornsim {

namespace {

// Each architecture's build of the shim has this same file name, so a path alone never says whom
// it fits; shim_for compares ELF headers for that.
constexpr const char kShimName[] = "libdornsim_shim.so";

// All three fields are needed to tell machines apart: big- and little-endian MIPS share e_machine
// 8 and differ only in the byte order.
struct Machine {
    unsigned cls = 0, data = 0, machine = 0;  // ELF class, byte order, e_machine
    bool operator==(const Machine &o) const { return cls == o.cls && data == o.data && machine == o.machine; }
};

// The ELF identity of `path`; false for a file that is no ELF object (a script).
bool elf_machine(const std::string &path, Machine &m) {
    // Twenty bytes reach just past e_machine: 16 of e_ident, 2 of e_type, 2 of e_machine. These
    // offsets are the same in 32- and 64-bit ELF files.
    unsigned char h[20];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, h, sizeof h);
    ::close(fd);
    // A file shorter than 20 bytes is refused here too, and `m` is left as it was.
    if (n != static_cast<ssize_t>(sizeof h) || std::memcmp(h, "\177ELF", 4) != 0) return false;
    m.cls = h[4];
    m.data = h[5];
    const unsigned lo = h[18], hi = h[19];
    // The field is in the file's own byte order, not the host's. A big-endian MIPS file has 00 08,
    // so lo << 8 | hi gives 8; a little-endian one has 08 00, and hi << 8 | lo gives 8 as well.
    m.machine = m.data == 2 ? (lo << 8 | hi) : (hi << 8 | lo);
    return true;
}

// qemu's name for a machine (qemu-mips, ...); empty when we know none.
std::string qemu_arch(const Machine &m) {
    // Class 1 with data 1 and machine 8 gives "mipsel"; class 2 with data 2 gives "mips64". The
    // result is both qemu's suffix and the key into debian_sysroot's table.
    const bool be = m.data == 2, wide = m.cls == 2;
    switch (m.machine) {
    case 8: return std::string(wide ? "mips64" : "mips") + (be ? "" : "el");  // EM_MIPS
    case 40: return be ? "armeb" : "arm";                                     // EM_ARM
    case 183: return "aarch64";                                               // EM_AARCH64
    case 3: return "i386";                                                    // EM_386
    case 62: return "x86_64";                                                 // EM_X86_64
    case 20: return "ppc";                                                    // EM_PPC
    case 243: return wide ? "riscv64" : "riscv32";                            // EM_RISCV
    default: return "";
    }
}

// Where Debian's cross packages keep each architecture's C library.
std::string debian_sysroot(const std::string &arch) {
    static const struct {
        const char *arch, *dir;
    } kRoots[] = {{"mips", "/usr/mips-linux-gnu"},         {"mipsel", "/usr/mipsel-linux-gnu"},
                  {"mips64", "/usr/mips64-linux-gnuabi64"}, {"mips64el", "/usr/mips64el-linux-gnuabi64"},
                  {"arm", "/usr/arm-linux-gnueabihf"},      {"aarch64", "/usr/aarch64-linux-gnu"},
                  {"i386", "/usr/i686-linux-gnu"},          {"x86_64", "/usr/x86_64-linux-gnu"},
                  {"ppc", "/usr/powerpc-linux-gnu"},        {"riscv64", "/usr/riscv64-linux-gnu"}};
    // A directory that is not there counts as no sysroot, and plan_launch then passes no -L to
    // qemu.
    for (const auto &r : kRoots)
        if (arch == r.arch && ::access(r.dir, F_OK) == 0) return r.dir;
    return "";
}

// `name` as execvp would find it; `name` itself when it holds a '/'.
std::string find_in_path(const std::string &name) {
    // Returned without a look at the disk: a wrong path shows up later, when execvp fails.
    if (name.find('/') != std::string::npos) return name;
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    // The bound is <= so that a trailing ':' still yields its empty last entry: for "/bin:" the
    // second round starts at 5, the size, and tries ".".
    for (size_t i = 0; i <= dirs.size();) {
        size_t j = dirs.find(':', i);
        if (j == std::string::npos) j = dirs.size();
        const std::string dir = j > i ? dirs.substr(i, j - i) : ".";
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        i = j + 1;
    }
    // For the program itself plan_launch takes this as native and leaves the failure to execvp;
    // for qemu it means not installed.
    return "";
}

// Repeated calls settle at "/" or ".": "/usr/sbin" gives "/usr", then "/", then "/" again. The
// climb in foreign_shim ends on these two.
std::string dir_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Resolves symbolic links, so that foreign_shim climbs from where the program really lives. A path
// that cannot be resolved comes back unchanged.
std::string real(const std::string &path) {
    char *r = ::realpath(path.c_str(), nullptr);
    if (r == nullptr) return path;
    std::string out = r;
    std::free(r);
    return out;
}

bool shim_for(const std::string &candidate, const Machine &m) {
    Machine s;
    return ::access(candidate.c_str(), R_OK) == 0 && elf_machine(candidate, s) && s == m;
}

// The first shim built for `m` among `patterns` (glob patterns).
std::string first_shim(const std::vector<std::string> &patterns, const Machine &m) {
    // The order of the patterns is the order of preference: a later one is tried only when no
    // match of the earlier ones is built for `m`.
    for (const std::string &p : patterns) {
        glob_t g;
        std::memset(&g, 0, sizeof g);
        std::string found;
        // A pattern without wildcards works as a plain existence test, since glob reports no match
        // for a missing file. Several matches come sorted, and the first that fits wins.
        if (::glob(p.c_str(), 0, nullptr, &g) == 0)
            for (size_t i = 0; i < g.gl_pathc && found.empty(); ++i)
                if (shim_for(g.gl_pathv[i], m)) found = g.gl_pathv[i];
        ::globfree(&g);
        if (!found.empty()) return found;
    }
    return "";
}

// A foreign program's shim: beside the libraries it is given
// (LD_LIBRARY_PATH), in the build tree or the installed stage the program
// lives in (its directory and those above it), then in qemu's sysroot.
std::string foreign_shim(const std::string &program, const std::string &sysroot, const Machine &m) {
    std::vector<std::string> patterns;
    if (const char *libs = std::getenv("LD_LIBRARY_PATH")) {
        const std::string dirs = libs;
        // Empty entries are skipped here, unlike in find_in_path, where they stand for the current
        // directory.
        for (size_t i = 0; i < dirs.size();) {
            size_t j = dirs.find(':', i);
            if (j == std::string::npos) j = dirs.size();
            if (j > i) patterns.push_back(dirs.substr(i, j - i) + "/sysdorn/" + kShimName);
            i = j + 1;
        }
    }
    // The nearest directory comes first: /b/usr/sbin/x is searched from /b/usr/sbin, then /b/usr,
    // /b and the root.
    for (std::string d = dir_of(real(program));; d = dir_of(d)) {
        const std::string base = d == "/" ? "" : d;
        for (const char *rel : {"/sim/", "/lib/sysdorn/", "/lib/*/sysdorn/", "/lib32/sysdorn/", "/lib64/sysdorn/"})
            patterns.push_back(base + rel + kShimName);
        // Tested after the patterns are added, so the last directory is searched too; without this
        // the loop would never end, as dir_of returns "/" for "/".
        if (d == "/" || d == ".") break;
    }
    // With an empty sysroot these would name the host's own directories, hence the test before
    // each push.
    for (const char *rel : {"/usr/lib/sysdorn/", "/usr/lib/*/sysdorn/", "/lib/sysdorn/", "/lib/*/sysdorn/"})
        if (!sysroot.empty()) patterns.push_back(sysroot + rel + kShimName);
    return first_shim(patterns, m);
}

}  // namespace

// Decides everything before anything is executed: on true `out` is ready for exec_launch, on false
// out.error says why. `command` must hold at least the program's name.
bool plan_launch(const std::vector<std::string> &command, const std::string &self_dir, Launch &out) {
    out.argv = command;
    const std::string program = find_in_path(command[0]);
    Machine host, m;
    // The yardstick is the runner's own ELF header. A script or a program not found has no
    // identity to compare and is treated as native.
    const bool foreign =
        !program.empty() && elf_machine("/proc/self/exe", host) && elf_machine(program, m) && !(m == host);
    const char *forced = std::getenv("DORNSIM_SHIM");
    const bool have_forced = forced != nullptr && forced[0] != '\0';
    if (!foreign) {
        // Beside the runner in a build tree; in its own directory once installed.
        out.shim = have_forced ? forced : self_dir + "/" + kShimName;
        if (!have_forced && ::access(out.shim.c_str(), R_OK) != 0)
            out.shim = self_dir + "/" DORNSIM_SHIM_RELDIR "/" + kShimName;
        // This must be checked here: the dynamic loader only warns about a preload it cannot open,
        // and the program would then run without the shim.
        if (::access(out.shim.c_str(), R_OK) != 0) {
            out.error = "no shim at " + out.shim;
            return false;
        }
        return true;
    }
    const std::string arch = qemu_arch(m);
    if (arch.empty()) {
        out.error = command[0] + " is built for a machine dornsim does not know (ELF machine " + std::to_string(m.machine) + ")";
        return false;
    }
    const std::string qemu = find_in_path("qemu-" + arch);
    if (qemu.empty()) {
        out.error = command[0] + " is a " + arch + " program and qemu-" + arch +
                    " is not installed (Debian: apt-get install qemu-user)";
        return false;
    }
    const char *prefix = std::getenv("QEMU_LD_PREFIX");
    const std::string sysroot = prefix != nullptr && prefix[0] != '\0' ? prefix : debian_sysroot(arch);
    if (have_forced) {
        // Having been named by hand does not exempt a shim from the match: its header must equal
        // the program's.
        if (!shim_for(forced, m)) {
            out.error = std::string("DORNSIM_SHIM ") + forced + " is not built for " + arch + ", as " + command[0] + " is";
            return false;
        }
        out.shim = forced;
    } else {
        out.shim = foreign_shim(program, sysroot, m);
        if (out.shim.empty()) {
            out.error = "no " + arch + " shim for " + command[0] +
                        ": build the simulator for " + arch + " (sim/" + kShimName + " in its build tree, or " +
                        "lib/sysdorn/ in its install) or name it with DORNSIM_SHIM";
            return false;
        }
    }
    // qemu passes its environment on; the shim is preloaded into the program only.
    out.argv = {qemu};
    // qemu reads QEMU_LD_PREFIX itself, so -L is given only for a sysroot picked here.
    if (!sysroot.empty() && (prefix == nullptr || prefix[0] == '\0')) out.argv.insert(out.argv.end(), {"-L", sysroot});
    // The result reads, for instance: qemu-mips -L /usr/mips-linux-gnu -E LD_PRELOAD=SHIM /b/dornd
    // ARGS. The program goes in by the path found_in_path gave, in place of command[0].
    out.argv.insert(out.argv.end(), {"-E", "LD_PRELOAD=" + out.shim, program});
    out.argv.insert(out.argv.end(), command.begin() + 1, command.end());
    out.under = "qemu-" + arch;
    return true;
}

// Does not return: the process becomes the program or exits with 127, the shell's status for a
// command that cannot be found.
void exec_launch(const Launch &launch, const std::string &root, const std::string &trace) {
    ::setenv("DORNSIM_ROOT", root.c_str(), 1);
    // Under qemu LD_PRELOAD must stay as it is here, because qemu itself is a host program and
    // could not load a shim built for another machine.
    if (launch.under.empty()) {
        // The shim goes before any preload already set, so its functions are found first.
        std::string preload = launch.shim;
        if (const char *old = std::getenv("LD_PRELOAD"); old != nullptr && old[0] != '\0')
            preload += std::string(":") + old;
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
    }
    if (!trace.empty()) ::setenv("DORNSIM_TRACE", trace.c_str(), 1);
    // execvp wants writable char pointers, so they point into this copy; it must not change once
    // `args` is filled.
    std::vector<std::string> argv = launch.argv;
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "dornsim: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
}

}  // namespace dornsim
