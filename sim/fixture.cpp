// The test face of the simulated gateway: sandbox set-up and read-back.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "sim.h"

namespace sim {

using namespace detail;

namespace {

// Stops the test program when the shim does not redirect: nothing may touch
// the real gateway paths.
void preflight(const std::string &root) {
    // The probe is written by its host path and looked up by its gateway path, so it is found only
    // if the shim maps one to the other. The pid makes a file of that name on the real system
    // unlikely.
    const std::string name = "/opt/osmira/.dornsim-probe-" + std::to_string(::getpid());
    write_file(root + name, "probe");
    // Access, open and fopen are interposed separately, so one could work while another misses;
    // each is tried, and all three must succeed.
    const bool by_access = ::access(name.c_str(), F_OK) == 0;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    FILE *fp = std::fopen(name.c_str(), "r");
    if (fp != nullptr) std::fclose(fp);
    ::unlink((root + name).c_str());
    if (!by_access || fd < 0 || fp == nullptr) {
        std::fprintf(stderr, "dornsim: the shim does not redirect gateway paths (access %d, open %d, fopen %d); "
                             "is libdornsim_shim linked or preloaded?\n",
                     by_access, fd >= 0, fp != nullptr);
        std::abort();
    }
    // The probing opens may have been logged, so the log is emptied and a test starts without
    // events it did not cause.
    write_file(root + "/.sim/events", "");
}

}  // namespace

Sandbox::Sandbox() {
    root_ = make_temp_dir("dornsim");
    if (root_.empty()) {
        std::perror("dornsim: mkdtemp");
        std::abort();
    }
    // Remembered because a forked child gets a copy of this object; its destructor must not delete
    // the tree the parent still uses.
    owner_pid_ = static_cast<int>(::getpid());
    // The value is copied, since the setenv below may invalidate getenv's pointer. The flag keeps
    // an unset variable apart from an empty one.
    if (const char *old = std::getenv("DORNSIM_ROOT")) {
        had_env_ = true;
        old_env_ = old;
    }
    // The tree is filled before the variable points to it, and the preflight comes last because it
    // needs both.
    populate_default(root_);
    ::setenv("DORNSIM_ROOT", root_.c_str(), 1);
    preflight(root_);
}

// Puts back the value found at construction, so nested sandboxes must end in reverse order, or the
// variable is left naming the wrong root.
Sandbox::~Sandbox() {
    if (had_env_)
        ::setenv("DORNSIM_ROOT", old_env_.c_str(), 1);
    else
        ::unsetenv("DORNSIM_ROOT");
    if (static_cast<int>(::getpid()) == owner_pid_) remove_tree(root_);
}

// Plain joining, so the path must begin with '/': "etc/x" would name a sibling of the root, not a
// file inside it.
std::string Sandbox::host(std::string_view gateway_path) const { return root_ + std::string(gateway_path); }

void Sandbox::write(std::string_view path, std::string_view content) { write_file(host(path), content); }

std::string Sandbox::read(std::string_view path) const { return read_file(host(path)); }

bool Sandbox::exists(std::string_view path) const { return ::access(host(path).c_str(), F_OK) == 0; }

void Sandbox::remove(std::string_view path) { remove_tree(host(path)); }

void Sandbox::mkdir(std::string_view path) { make_dirs(host(path)); }

// set_setting takes a pointer whose null means drop, hence the string copy. An empty value is
// still set, not dropped.
void Sandbox::set(std::string_view key, std::string_view value) {
    const std::string v(value);
    set_setting(root_, key, &v);
}

void Sandbox::unset(std::string_view key) { set_setting(root_, key, nullptr); }

// Reads the log afresh at each call and keeps its order; lines that do not parse are skipped.
std::vector<Event> Sandbox::events() const {
    std::vector<Event> out;
    const std::string text = read_file(root_ + "/.sim/events");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        Event e;
        if (parse_event(std::string_view(text).substr(start, end - start), e)) out.push_back(std::move(e));
        start = end + 1;
    }
    return out;
}

std::vector<Event> Sandbox::events(std::string_view kind) const {
    std::vector<Event> all = events(), out;
    for (Event &e : all)
        if (e.kind == kind) out.push_back(std::move(e));
    return out;
}

std::vector<Ioctl> Sandbox::ioctls() const {
    std::vector<Ioctl> out;
    for (const Event &e : events("ioctl")) {
        // Tests for fewer than three, not for exactly three, because a failed ioctl carries
        // "errno" as a fourth field. The request is logged in hex and the result in decimal, hence
        // the two bases below.
        if (e.fields.size() < 3) continue;
        out.push_back(Ioctl{e.fields[0], static_cast<uint32_t>(std::strtoul(e.fields[1].c_str(), nullptr, 16)),
                            static_cast<int>(std::strtol(e.fields[2].c_str(), nullptr, 10)), e.data});
    }
    return out;
}

std::vector<std::string> Sandbox::commands() const {
    std::vector<std::string> out;
    for (const Event &e : events("command"))
        if (!e.fields.empty()) out.push_back(e.fields[0]);
    return out;
}

std::vector<SyslogLine> Sandbox::syslog() const {
    std::vector<SyslogLine> out;
    for (const Event &e : events("syslog"))
        if (e.fields.size() >= 2) out.push_back(SyslogLine{std::atoi(e.fields[0].c_str()), e.fields[1]});
    return out;
}

std::vector<long> Sandbox::sleeps() const {
    std::vector<long> out;
    for (const Event &e : events("sleep"))
        if (!e.fields.empty()) out.push_back(std::strtol(e.fields[0].c_str(), nullptr, 10));
    return out;
}

// A successful write has one field, the path; a failed one has three, with "#result" and "errno",
// so the size test leaves it out. The path must match the logged one exactly.
std::vector<std::string> Sandbox::writes(std::string_view path) const {
    std::vector<std::string> out;
    for (const Event &e : events("write"))
        if (e.fields.size() == 1 && e.fields[0] == path) out.push_back(e.data);  // failed ones wrote nothing
    return out;
}

void Sandbox::clear_events() { write_file(root_ + "/.sim/events", ""); }

std::vector<std::string> Sandbox::loaded_modules() const {
    std::vector<std::string> out;
    const std::string text = read("/proc/modules");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t blank = line.find(' ');
        // Without a blank, npos makes substr take the whole line as the name.
        if (!line.empty()) out.push_back(line.substr(0, blank));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> Sandbox::net_devices() const {
    std::vector<std::string> out;
    if (DIR *d = ::opendir(host("/sys/class/net").c_str())) {
        while (const dirent *e = ::readdir(d))
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
        ::closedir(d);
    }
    // readdir promises no order, so the names are sorted to let tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

StdoutCapture::StdoutCapture() {
    // Text already buffered belongs to the old stdout; without this flush it would end up in the
    // capture file.
    std::fflush(stdout);
    std::string name = temp_template("dornsim-stdout");
    const int fd = ::mkstemp(name.data());
    // Leaves before descriptor 1 is touched, so output goes on as before and text() returns "".
    if (fd < 0) return;
    file_ = name;
    saved_fd_ = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
}

StdoutCapture::~StdoutCapture() {
    // Must come before descriptor 1 is restored, or captured text still in the buffer would appear
    // on the real stdout.
    std::fflush(stdout);
    if (saved_fd_ >= 0) {
        ::dup2(saved_fd_, 1);
        ::close(saved_fd_);
    }
    if (!file_.empty()) ::unlink(file_.c_str());
}

// Returns everything since the capture began, not just what is new since the last call; the flush
// brings the file up to date.
std::string StdoutCapture::text() {
    std::fflush(stdout);
    return file_.empty() ? std::string() : read_file(file_);
}

}  // namespace sim
