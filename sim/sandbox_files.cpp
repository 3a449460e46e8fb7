// The sandbox on disk, shared by the fixture and the dornsim runner: the
// default gateway, settings, whole files and the event log's lines.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gateway_facts.h"
#include "sim_facts.h"
#include "internal.h"
#include "sim.h"
#include "text.h"

namespace sim {
namespace detail {

namespace {

namespace facts = dorn::facts;

// The port order libvekt reports on the default gateway: eth0_4 first, so a bring-up renames.
constexpr const char kDefaultIfList[] = "eth0_4 ETH true;eth0_1 ETH true;eth0_2 ETH true;eth0_3 ETH true;eth1 ETH true";

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "/a/b" gives "/a"; "/a" and a bare "a" both give "/", which is where the recursion in make_dirs
// ends.
std::string parent_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    sim::text::unescape(s.data(), s.size(), [&out](const char *p, size_t n) { out.append(p, n); });
    return out;
}

// TMPDIR counts only when it is absolute. The six X at the end are what mkdtemp requires and
// replaces.
std::string temp_template(std::string_view name) {
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/" + std::string(name) + ".XXXXXX";
}

// mkdtemp writes the final name into path itself, so path is the created directory on success; an
// empty string means failure.
std::string make_temp_dir(std::string_view name) {
    std::string path = temp_template(name);
    return ::mkdtemp(path.data()) != nullptr ? path : std::string();
}

// A line is kind, pid, any number of escaped fields, then the data in hex, all separated by tabs.
// "open\t42\t/tmp/a\t6869" gives kind "open", pid 42, one field "/tmp/a" and data "hi". On false,
// out may already be partly filled.
bool parse_event(std::string_view line, Event &out, long *pid) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        // Empty parts are kept, because position decides meaning: a line ending in a tab has an
        // empty last part, which means no data.
        parts.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (parts.size() < 3 || parts[0].empty()) return false;
    out.kind = std::string(parts[0]);
    if (pid != nullptr) *pid = std::strtol(std::string(parts[1]).c_str(), nullptr, 10);
    out.fields.clear();
    // Stops one short of the end, since the last part is the hex data; a line of exactly three
    // parts has no fields.
    for (size_t i = 2; i + 1 < parts.size(); ++i) out.fields.push_back(unescape(parts[i]));
    const std::string_view hex = parts.back();
    out.data.clear();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hexval(hex[i]), lo = hexval(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // For "68" this is 6 * 16 + 8 = 104, the letter h.
        out.data += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// A missing file and an empty one both return "", so callers that must tell them apart pass ok,
// which reports whether the open succeeded.
std::string read_file(const std::string &host, bool *ok) {
    std::string out;
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (ok != nullptr) *ok = fd >= 0;
    if (fd < 0) return out;
    char buf[8192];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// Climbs to the nearest existing ancestor, then creates directories on the way back down. An
// existing path that is not a directory gives false.
bool make_dirs(const std::string &host) {
    struct stat st;
    if (::stat(host.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (host.size() > 1) make_dirs(parent_of(host));
    // The parent's result is not needed, as this mkdir fails if the parent is missing. EEXIST
    // counts as success because another process may create the directory after the stat above.
    return ::mkdir(host.c_str(), 0755) == 0 || errno == EEXIST;
}

// Into an existing directory.
bool put_file(const std::string &host, std::string_view content) {
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

// The result of make_dirs is not checked here: without the parent directory the open in put_file
// fails, and that is what the caller sees.
bool write_file(const std::string &host, std::string_view content) {
    make_dirs(parent_of(host));
    return put_file(host, content);
}

void remove_tree(const std::string &host) {
    struct stat st;
    // lstat, not stat, so a symbolic link to a directory is unlinked itself and its target is left
    // alone.
    if (::lstat(host.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = ::opendir(host.c_str())) {
            // The names are collected and the directory closed before anything is removed, so
            // entries do not vanish under readdir and a deep tree does not hold one descriptor
            // open per level.
            std::vector<std::string> names;
            while (const dirent *e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
            }
            ::closedir(d);
            for (const std::string &n : names) remove_tree(host + "/" + n);
        }
        (void)::rmdir(host.c_str());
    } else {
        (void)::unlink(host.c_str());
    }
}

// Copies every other line and appends the new one last, so a key appears at most once after a set.
// A null value drops the key; an empty one stores "key=".
void set_setting(const std::string &root, std::string_view key, const std::string *value) {
    const std::string path = root + "/.sim/settings";
    const std::string old = read_file(path);
    std::string text;
    size_t start = 0;
    while (start < old.size()) {
        size_t end = old.find('\n', start);
        if (end == std::string::npos) end = old.size();
        const std::string_view line(old.data() + start, end - start);
        const size_t eq = line.find('=');
        // The key must match everything before the first "=", so setting "clock" leaves "clock2=5"
        // alone. Lines without "=" are kept, empty ones dropped.
        if (!line.empty() && (eq == std::string_view::npos || line.substr(0, eq) != key)) {
            text.append(line);
            text += '\n';
        }
        start = end + 1;
    }
    if (value != nullptr) {
        text.append(key);
        text += '=';
        // A newline in the value would start another line and be read as a separate setting, so it
        // becomes a blank.
        for (char ch : *value) text += (ch == '\n' ? ' ' : ch);
        text += '\n';
    }
    // Replaced in one step, so a reader never sees half a file.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    // The temporary file lies beside the target because rename cannot cross file systems, and the
    // pid in its name keeps processes from writing the same one.
    write_file(tmp, text);
    (void)::rename(tmp.c_str(), path.c_str());
    // Setting or dropping the clock also removes clock_used, so the new values do not start from
    // state left by the old ones.
    if (key == "clock") (void)::unlink((root + "/.sim/clock_used").c_str());
}

// Splits at the first "=", so a value may itself contain "=". A missing file, a missing key and an
// empty value all give "".
std::string setting(const std::string &root, std::string_view key) {
    const std::string text = read_file(root + "/.sim/settings");
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos && line.substr(0, eq) == key) return std::string(line.substr(eq + 1));
        start = end + 1;
    }
    return std::string();
}

// Expects a fresh root: the events and settings files are written whole, which discards what they
// held. Where put_file is used directly, make_dirs has to come first, because put_file does not
// create parents.
void populate_default(const std::string &root) {
    make_dirs(root + "/.sim");
    write_file(root + "/.sim/events", "");
    write_file(root + "/.sim/settings", std::string("vekt.iflist=") + kDefaultIfList + "\n");
    write_file(root + "/proc/modules", "");
    write_file(root + "/proc/cpuinfo", "system type : VARNOK SoC\n");
    const std::string modules = root + facts::kModuleDir + "5.4.0/";
    make_dirs(modules);
    // The parameter is auto because the module lists are separate arrays that may differ in
    // length; each name becomes an empty .ko file.
    const auto files = [&](const auto &names) {
        for (const char *m : names) put_file(modules + m + ".ko", "");
    };
    files(facts::kCommonModules);
    files(facts::kWanPair);
    files(facts::kWanDrivers);
    files(facts::kCommonExtraModules);
    files(facts::kCounterModules);
    put_file(modules + facts::kDslLineModule + ".ko", "");
    write_file(root + DORN_OFL_DEVICE, "");
    make_dirs(root + facts::kLedClass);
    (void)dornsim_led_class_create(root.c_str());
    // Each port carries its ifindex, as in sysfs, so a rename pass shows which port got which name.
    int ifindex = sim::facts::kFirstIfIndex;
    // The index follows the order of kPorts: the first port gets 2, the next 3, and so on.
    for (const char *dev : facts::kPorts) {
        make_dirs(root + facts::kNetClass + dev);
        put_file(root + facts::kNetClass + dev + "/ifindex", std::to_string(ifindex++) + "\n");
    }
    make_dirs(root + facts::kDslDriverDir);
    make_dirs(root + "/opt/osmira/etc");
    make_dirs(root + "/opt/osmira/config");
    make_dirs(root + "/tmp");
    // The run directory's parent, as on a gateway; the library makes the run directory itself.
    const std::string run = facts::kRunDir;
    make_dirs(root + run.substr(0, run.rfind('/')));
}

}  // namespace detail

}  // namespace sim
