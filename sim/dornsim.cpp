// dornsim: runs a program on a simulated gateway and shows what it did.
//
//   dornsim [--keep DIR] [--scenario FILE|DIR]... [--real-sleep] [--quiet] -- COMMAND ARGS...
//
// The program runs with DORNSIM_ROOT naming a fresh sandbox (the default
// gateway, then the scenarios in order) and the shim preloaded. While it
// runs, its effects are printed as they happen; a summary of the gateway's
// state follows, and dornsim exits with the program's status.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "drivers.h"
#include "gateway_facts.h"
#include "internal.h"
#include "sim.h"

namespace {

using sim::Event;
using namespace sim::detail;

struct Options {
    std::string keep;
    std::vector<std::string> scenarios;
    bool real_sleep = false;
    bool quiet = false;
    std::vector<std::string> command;
};

int usage() {
    std::fprintf(stderr,
                 "usage: dornsim [--keep DIR] [--scenario FILE|DIR]... [--real-sleep] [--quiet] -- COMMAND [ARGS...]\n");
    return 2;
}

std::string unescape_text(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool copy_tree(const std::string &from, const std::string &to) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        bool ok = false;
        const std::string content = read_file(from, &ok);
        return ok && write_file(to, content);
    }
    make_dirs(to);
    DIR *d = ::opendir(from.c_str());
    if (d == nullptr) return false;
    bool ok = true;
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        ok = copy_tree(from + "/" + e->d_name, to + "/" + e->d_name) && ok;
    }
    ::closedir(d);
    return ok;
}

// Lines: "file PATH CONTENT", "append PATH CONTENT", "mkdir PATH", "rm PATH",
// "set KEY=VALUE", "unset KEY"; '#' starts a comment line.
bool apply_scenario_file(const std::string &root, const std::string &file) {
    bool ok = false;
    const std::string text = read_file(file, &ok);
    if (!ok) {
        std::fprintf(stderr, "dornsim: cannot read scenario %s\n", file.c_str());
        return false;
    }
    size_t start = 0;
    int lineno = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineno;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = line.find(' ');
        const std::string verb = line.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        const size_t sp2 = rest.find(' ');
        const std::string path = rest.substr(0, sp2);
        const std::string content = sp2 == std::string::npos ? "" : unescape_text(rest.substr(sp2 + 1));
        const bool gateway_path = !path.empty() && path[0] == '/';
        if ((verb == "file" || verb == "append") && gateway_path) {
            const std::string old = verb == "append" ? read_file(root + path) : "";
            write_file(root + path, old + content);
        } else if (verb == "mkdir" && gateway_path) {
            make_dirs(root + path);
        } else if (verb == "rm" && gateway_path) {
            remove_tree(root + path);
        } else if (verb == "set" && rest.find('=') != std::string::npos) {
            const std::string value = rest.substr(rest.find('=') + 1);
            set_setting(root, rest.substr(0, rest.find('=')), &value);
        } else if (verb == "unset" && !rest.empty()) {
            set_setting(root, rest, nullptr);
        } else {
            std::fprintf(stderr, "dornsim: %s:%d: cannot understand: %s\n", file.c_str(), lineno, line.c_str());
            return false;
        }
    }
    return true;
}

bool apply_scenario(const std::string &root, const std::string &what) {
    struct stat st;
    if (::stat(what.c_str(), &st) != 0) {
        std::fprintf(stderr, "dornsim: no scenario %s\n", what.c_str());
        return false;
    }
    // A directory is a tree of gateway files laid over the default gateway.
    if (S_ISDIR(st.st_mode)) return copy_tree(what, root);
    return apply_scenario_file(root, what);
}

std::string self_dir() {
    char buf[4096];
    // readlink does not terminate the string, so one byte of the buffer is held back for the '\0'
    // written below. A link to /usr/bin/dornsim gives "/usr/bin".
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string p(buf);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// ---------------------------------------------------------------- the trace

std::string printable(const std::string &s) {
    std::string out;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == 0x1b) out += "\\e";
        else if (c < 0x20 || c >= 0x7f) {
            char t[8];
            std::snprintf(t, sizeof t, "\\x%02x", c);
            out += t;
        } else out += ch;
    }
    return out;
}

std::string chomp(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

template <typename T>
bool record_of(const std::string &data, T &out) {
    if (data.size() < sizeof out) return false;
    std::memcpy(&out, data.data(), sizeof out);
    return true;
}

std::string name16(const char *p) { return std::string(p, strnlen(p, 16)); }

const char *ofl_name(uint32_t req) {
    switch (req) {
    case OFL_CMD_INIT: return "OFL_CMD_INIT";
    case OFL_CMD_EXIT: return "OFL_CMD_EXIT";
    case OFL_CMD_ENABLE: return "OFL_CMD_ENABLE";
    case OFL_CMD_ADD_LAN_IF: return "OFL_CMD_ADD_LAN_IF";
    case OFL_CMD_ADD_WAN_IF: return "OFL_CMD_ADD_WAN_IF";
    case OFL_CMD_DEL_LAN_IF: return "OFL_CMD_DEL_LAN_IF";
    case OFL_CMD_DEL_WAN_IF: return "OFL_CMD_DEL_WAN_IF";
    case OFL_CMD_ADD_VLAN_RANGE: return "OFL_CMD_ADD_VLAN_RANGE";
    case OFL_CMD_SET_BRIDGE_ACCEL: return "OFL_CMD_SET_BRIDGE_ACCEL";
    case OFL_CMD_GET_MAX_ENTRIES: return "OFL_CMD_GET_MAX_ENTRIES";
    case OFL_CMD_GET_PORTID: return "OFL_CMD_GET_PORTID";
    case KVO_CMD_GET_COUNTERS: return "KVO_CMD_GET_COUNTERS";
    default: return nullptr;
    }
}

bool all_zero(const std::string &s, size_t from = 0) {
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] != '\0') return false;
    return true;
}

// The fields of one request record, as "name=value" pairs.
std::vector<std::string> decode(uint32_t req, const std::string &d) {
    std::vector<std::string> f;
    char t[160];
    switch (req) {
    case OFL_CMD_INIT: {
        OFLInitInfo_t r;
        if (!record_of(d, r)) break;
        std::snprintf(t, sizeof t, "nFlagsA=0x%08x nFlagsB=0x%08x", r.nFlagsA, r.nFlagsB);
        f.push_back(t);
        std::snprintf(t, sizeof t, "nLanSessions=%d nWanSessions=%d nMcastSessions=%d nBrSessions=%d",
                      static_cast<int>(r.nLanSessions), static_cast<int>(r.nWanSessions),
                      static_cast<int>(r.nMcastSessions), static_cast<int>(r.nBrSessions));
        f.push_back(t);
        std::snprintf(t, sizeof t, "nMinHits=%d nMtu=%d bMibMode=%u", static_cast<int>(r.nMinHits),
                      static_cast<int>(r.nMtu), static_cast<unsigned>(r.bMibMode));
        f.push_back(t);
        break;
    }
    case OFL_CMD_EXIT: f.push_back(all_zero(d) ? "64-byte buffer, all zero" : "64-byte buffer, NOT zero"); break;
    case OFL_CMD_ENABLE: {
        int32_t r[3];
        if (!record_of(d, r)) break;
        std::snprintf(t, sizeof t, "nLanEnable=%d nWanEnable=%d nFlags=%d", static_cast<int>(r[0]),
                      static_cast<int>(r[1]), static_cast<int>(r[2]));
        f.push_back(t);
        break;
    }
    case OFL_CMD_ADD_LAN_IF:
    case OFL_CMD_ADD_WAN_IF:
    case OFL_CMD_DEL_LAN_IF:
    case OFL_CMD_DEL_WAN_IF: {
        OFLIfInfo_t r;
        if (!record_of(d, r)) break;
        std::snprintf(t, sizeof t, "caIntfName=\"%s\" nWanFlag=%d bLanFlag=%u caIntfName2=\"%s\"",
                      name16(r.caIntfName).c_str(), static_cast<int>(r.nWanFlag), static_cast<unsigned>(r.bLanFlag),
                      name16(r.caIntfName2).c_str());
        f.push_back(t);
        break;
    }
    case OFL_CMD_ADD_VLAN_RANGE: {
        OFLVlanRange_t r;
        if (!record_of(d, r)) break;
        std::snprintf(t, sizeof t, "nStartVlan=%d nEndVlan=%d", static_cast<int>(r.nStartVlan),
                      static_cast<int>(r.nEndVlan));
        f.push_back(t);
        break;
    }
    case OFL_CMD_SET_BRIDGE_ACCEL: {
        OFLBridgeAccel_t r;
        if (!record_of(d, r)) break;
        std::snprintf(t, sizeof t, "nEnable=%d nFlags=%d", static_cast<int>(r.nEnable), static_cast<int>(r.nFlags));
        f.push_back(t);
        break;
    }
    case OFL_CMD_GET_PORTID: {
        OFLPortId_t r;
        if (!record_of(d, r)) break;
        f.push_back("caIntfName=\"" + name16(r.caIntfName) + "\"");
        break;
    }
    case KVO_CMD_GET_COUNTERS: {
        KVOCounters_t r;
        if (!record_of(d, r)) break;
        std::snprintf(t, sizeof t, "nParam=%u nPlatform=%u", r.nParam, r.nPlatform);
        f.push_back(t);
        break;
    }
    default: break;
    }
    return f;
}

std::string field(const Event &e, size_t i) { return i < e.fields.size() ? e.fields[i] : std::string(); }

std::string errtext(const std::string &num) {
    const long v = std::strtol(num.c_str(), nullptr, 10);
    if (v == 0) return "ok";
    return v < 0 ? "failed " + num + " (" + std::strerror(static_cast<int>(-v)) + ")" : "failed " + num;
}

// One event as one or more trace lines; nothing for the uninteresting ones.
void show(const Event &e) {
    const std::string &k = e.kind;
    if (k == "insmod") {
        std::printf("  module  load   %-22s %s\n", field(e, 0).c_str(), errtext(field(e, 2)).c_str());
    } else if (k == "rmmod") {
        std::printf("  module  remove %-22s %s\n", field(e, 0).c_str(), errtext(field(e, 2)).c_str());
    } else if (k == "sleep") {
        std::printf("  pause   %.3f s\n", std::strtod(field(e, 0).c_str(), nullptr) / 1e6);
    } else if (k == "ioctl") {
        const uint32_t req = static_cast<uint32_t>(std::strtoul(field(e, 1).c_str(), nullptr, 16));
        const char *name = ofl_name(req);
        std::printf("  ioctl   %s %s -> %s\n", field(e, 0).c_str(), name ? name : field(e, 1).c_str(),
                    field(e, 2).c_str());
        for (const std::string &line : decode(req, e.data)) std::printf("            %s\n", line.c_str());
    } else if (k == "command") {
        std::printf("  command %s  [%s, exit %s]\n", field(e, 0).c_str(), field(e, 1).c_str(), field(e, 2).c_str());
    } else if (k == "write") {
        const std::string path = field(e, 0);
        static const std::string leds = "/sys/class/leds/";
        if (path.compare(0, leds.size(), leds) == 0) {
            const std::string rest = path.substr(leds.size());
            const size_t slash = rest.find('/');
            std::printf("  led     %s %s = \"%s\"\n", rest.substr(0, slash).c_str(),
                        slash == std::string::npos ? "" : rest.substr(slash + 1).c_str(), printable(e.data).c_str());
        } else {
            std::printf("  write   %s \"%s\"\n", path.c_str(), printable(e.data).c_str());
        }
    } else if (k == "rename") {
        std::printf("  rename  %s -> %s\n", field(e, 0).c_str(), field(e, 1).c_str());
    } else if (k == "unlink") {
        std::printf("  unlink  %s\n", field(e, 0).c_str());
    } else if (k == "mknod") {
        const unsigned long dev = std::strtoul(field(e, 2).c_str(), nullptr, 16);
        std::printf("  mknod   %s mode %s dev %lu:%lu -> %s\n", field(e, 0).c_str(), field(e, 1).c_str(),
                    (dev >> 8) & 0xfff, dev & 0xff, field(e, 3).c_str());
    } else if (k == "syslog") {
        std::printf("  syslog  <%s> %s\n", field(e, 0).c_str(), printable(chomp(field(e, 1))).c_str());
    } else if (k == "kelda") {
        std::printf("  kelda   %s %s:%s:%s\n", field(e, 0).c_str(), field(e, 1).c_str(), field(e, 2).c_str(),
                    field(e, 3).c_str());
    } else if (k == "iflist") {
        std::printf("  vekt    interface list -> %s\n", field(e, 0).c_str());
    }
}

// Prints the events appended since `offset`; keeps a partial last line for later.
void drain(const std::string &events, size_t &offset, bool quiet) {
    const std::string text = read_file(events);
    if (text.size() <= offset) return;
    size_t start = offset;
    while (true) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        Event e;
        if (!quiet && parse_event(std::string_view(text).substr(start, end - start), e)) show(e);
        start = end + 1;
    }
    offset = start;
    std::fflush(stdout);
}

void summary(const std::string &root) {
    std::printf("\n== gateway after the run ==\n");
    std::string modules;
    const std::string text = read_file(root + "/proc/modules");
    for (size_t s = 0; s < text.size();) {
        size_t e = text.find('\n', s);
        if (e == std::string::npos) e = text.size();
        const std::string line = text.substr(s, e - s);
        if (!line.empty()) modules += (modules.empty() ? "" : " ") + line.substr(0, line.find(' '));
        s = e + 1;
    }
    std::printf("modules loaded, in order: %s\n", modules.empty() ? "(none)" : modules.c_str());
    std::printf("LED triggers:");
    bool any = false;
    for (const char *led : dorn::facts::kLedNames) {
        const std::string dir = root + "/sys/class/leds/" + led + "/";
        const std::string trig = chomp(read_file(dir + "trigger"));
        const std::string bright = chomp(read_file(dir + "brightness"));
        if (trig.empty() && bright.empty()) continue;
        std::string extra;
        for (const char *attr : {"brightness", "delay_on", "delay_off", "mode", "interval", "device_name"}) {
            const std::string v = chomp(read_file(dir + attr));
            if (!v.empty()) extra += std::string(" ") + attr + "=" + printable(v);
        }
        std::printf("\n  %-15s %s%s", led, trig.empty() ? "-" : printable(trig).c_str(), extra.c_str());
        any = true;
    }
    std::printf("%s\n", any ? "" : " (none)");
    std::string nets;
    if (DIR *d = ::opendir((root + "/sys/class/net").c_str())) {
        // Listed by ifindex, so the names read in port order.
        std::vector<std::pair<long, std::string>> ports;
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string index = chomp(read_file(root + "/sys/class/net/" + e->d_name + "/ifindex"));
            ports.emplace_back(index.empty() ? 0 : std::strtol(index.c_str(), nullptr, 10), e->d_name);
        }
        ::closedir(d);
        std::sort(ports.begin(), ports.end());
        for (const auto &[index, name] : ports)
            nets += (nets.empty() ? "" : ", ") + (index > 0 ? std::to_string(index) + " " : std::string()) + name;
    }
    std::printf("/sys/class/net (ifindex name): %s\n", nets.empty() ? "(none)" : nets.c_str());
    for (const char *file : {"/tmp/interfaces.txt", "/opt/osmira/config/syscfg.cfg"}) {
        bool ok = false;
        const std::string content = read_file(root + file, &ok);
        if (!ok) {
            std::printf("%s: (none)\n", file);
            continue;
        }
        std::printf("%s:\n", file);
        size_t s = 0;
        while (s < content.size()) {
            size_t e = content.find('\n', s);
            if (e == std::string::npos) e = content.size();
            std::printf("  %s\n", printable(content.substr(s, e - s)).c_str());
            s = e + 1;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--keep" && i + 1 < argc) opt.keep = argv[++i];
        else if (a == "--scenario" && i + 1 < argc) opt.scenarios.push_back(argv[++i]);
        else if (a == "--real-sleep") opt.real_sleep = true;
        else if (a == "--quiet") opt.quiet = true;
        else return usage();
    }
    for (; i < argc; ++i) opt.command.push_back(argv[i]);
    if (opt.command.empty()) return usage();

    std::string root;
    if (!opt.keep.empty()) {
        root = opt.keep;
        if (root[0] != '/') {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd) == nullptr) return 1;
            root = std::string(cwd) + "/" + root;
        }
        make_dirs(root);
    } else {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/dornsim.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) {
            std::perror("dornsim: mkdtemp");
            return 1;
        }
        root = buf.data();
    }
    populate_default(root);
    for (const std::string &s : opt.scenarios)
        if (!apply_scenario(root, s)) return 2;
    if (opt.real_sleep) {
        const std::string one = "1";
        set_setting(root, "sleep.real", &one);
    }

    const char *forced = std::getenv("DORNSIM_SHIM");
    const std::string shim = forced != nullptr && forced[0] != '\0' ? forced : self_dir() + "/libdornsim_shim.so";
    if (::access(shim.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "dornsim: no shim at %s\n", shim.c_str());
        return 1;
    }
    std::string preload = shim;
    if (const char *old = std::getenv("LD_PRELOAD"); old != nullptr && old[0] != '\0') preload += std::string(":") + old;

    std::printf("dornsim: gateway in %s\n", root.c_str());
    std::printf("dornsim: running");
    for (const std::string &a : opt.command) std::printf(" %s", a.c_str());
    std::printf("\n");
    std::fflush(stdout);

    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("dornsim: fork");
        return 1;
    }
    if (pid == 0) {
        ::setenv("DORNSIM_ROOT", root.c_str(), 1);
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        std::vector<char *> args;
        for (std::string &a : opt.command) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::fprintf(stderr, "dornsim: cannot run %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }

    const std::string events = root + "/.sim/events";
    size_t offset = 0;
    int status = 0;
    while (true) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        drain(events, offset, opt.quiet);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) break;
        ::usleep(50000);
    }
    drain(events, offset, opt.quiet);

    int code = 1;
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
    summary(root);
    std::printf("\ndornsim: %s exited with status %d\n", opt.command[0].c_str(), code);
    if (opt.keep.empty())
        remove_tree(root);
    else
        std::printf("dornsim: gateway kept in %s\n", root.c_str());
    return code;
}
