// The shim's runtime layer and the interfaces of its models.
//
// Layers: interpose/ holds the extern "C" entry points, one line each,
// that hand the call to a model; the models (model/*.cpp) keep the simulated
// gateway; this header is what they share: real functions found lazily with
// dlsym(RTLD_NEXT) (so a sanitizer's interceptors stay in front of us), the
// per-call context (a thread-local depth makes every call made from inside
// the shim pass straight through; errno is saved on entry), and small
// allocation-free helpers. Helpers call only real functions, so a path is
// translated once.
#pragma once

#if defined(_FORTIFY_SOURCE) || defined(_FILE_OFFSET_BITS) || defined(_TIME_BITS)
#error "the shim must be built without _FORTIFY_SOURCE, _FILE_OFFSET_BITS and _TIME_BITS"
#endif

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <glob.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "../events.h"
#include "../text.h"
#include "vekt.h"

// ABI variants that the headers no longer (or only conditionally) declare.
extern "C" {
int __open_2(const char *, int);
int __open64_2(const char *, int);
int __openat_2(int, const char *, int);
int __openat64_2(int, const char *, int);
int __xstat(int, const char *, struct stat *);
int __lxstat(int, const char *, struct stat *);
int __fxstatat(int, int, const char *, struct stat *, int);
int __xstat64(int, const char *, struct stat64 *);
int __lxstat64(int, const char *, struct stat64 *);
int __fxstatat64(int, int, const char *, struct stat64 *, int);
int __xmknod(int, const char *, mode_t, dev_t *);
int __xmknodat(int, int, const char *, mode_t, dev_t *);
void __syslog_chk(int, int, const char *, ...) __attribute__((format(printf, 3, 4)));
void __vsyslog_chk(int, int, const char *, va_list) __attribute__((format(printf, 3, 0)));
int __fprintf_chk(FILE *, int, const char *, ...) __attribute__((format(printf, 3, 4)));
int __vfprintf_chk(FILE *, int, const char *, va_list) __attribute__((format(printf, 3, 0)));
}

// Only the C library's names (and libvekt's, libkelda's) leave the shim.
#pragma GCC visibility push(hidden)

namespace shim {

// ---------------------------------------------------------------- real functions

void *find_real(const char *name);

template <typename F>
F *lookup(void *&slot, const char *name) {
    void *p = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (p == nullptr) {
        p = find_real(name);
        __atomic_store_n(&slot, p, __ATOMIC_RELEASE);
    }
    return reinterpret_cast<F *>(p);
}

// The next definition of `fn` after ours; null when the C library has none.
#define REAL(fn)                                                \
    ([]() {                                                     \
        static void *slot_ = nullptr;                           \
        return ::shim::lookup<decltype(fn)>(slot_, #fn);        \
    }())

// ---------------------------------------------------------------- context

constexpr size_t kPath = 4096;

// One wrapper call. `on` is true only for an outermost call while a sandbox
// is named; `root` is then the sandbox's root, which the thread keeps (off
// the caller's stack) until the environment names another. The constructor
// touches nothing that could set errno.
struct Ctx {
    bool on = false;
    int saved_errno;
    size_t rootlen = 0;
    const char *root = "";

    Ctx();
    ~Ctx();
    Ctx(const Ctx &) = delete;
    Ctx &operator=(const Ctx &) = delete;
};

// Buffers of kPath bytes on the heap, a set per thread (only the thread's
// outermost call uses them): the library's callers run on small thread
// stacks, and the shim's frames count on them. take_buffer returns a free
// one and its slot (the program aborts when none can be had).
char *take_buffer(unsigned *slot);
void give_back(unsigned slot);

// One of them for as long as the object lives.
class PathBuf {
public:
    PathBuf() : p_(take_buffer(&slot_)) {}
    ~PathBuf() { give_back(slot_); }
    PathBuf(const PathBuf &) = delete;
    PathBuf &operator=(const PathBuf &) = delete;
    char *data() const { return p_; }

private:
    unsigned slot_;
    char *p_;
};

template <typename T>
T with_errno(T value, int e) {
    errno = e;
    return value;
}

// ---------------------------------------------------------------- small helpers

bool starts_with(const char *s, const char *prefix);
// Bounded concatenation; false when it does not fit.
bool join(char *out, size_t n, const char *a, const char *b, const char *c = "");
void copy_text(char *dst, size_t room, const char *src);
// Numbers as text without the C library's printf, whose frames take 2 KiB:
// the digits of `v` in base 10 or 16 (lowercase), at least `width` of them,
// NUL-terminated in `out` (kNumText bytes); their count.
constexpr size_t kNumText = 24;
size_t digits(char *out, unsigned long long v, unsigned base = 10, unsigned width = 1);
// Base 10, with a '-' before a negative number.
size_t decimal(char *out, long long v);

// Growable text, in the object while short.
class Buf {
public:
    Buf() { stack_[0] = '\0'; }
    ~Buf();
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;

    void add(const char *s, size_t n);
    void add(const char *s) { add(s, strlen(s)); }
    void addc(char c) { add(&c, 1); }
    void addf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    const char *c_str() const { return p_; }
    size_t size() const { return len_; }

private:
    bool reserve(size_t n);
    char stack_[128];
    char *p_ = stack_;
    size_t len_ = 0;
    size_t cap_ = sizeof stack_;
};

// Whole small files through the real functions. slurp's result is freed by the caller.
char *slurp(const char *host, size_t *len_out);
bool write_whole(int fd, const char *p, size_t n);
bool put_file(const char *host, const char *data, size_t n, bool append);
bool host_exists(const char *host);

constexpr int kMaxTok = 32;
// Splits at blanks in place; the number of tokens.
int tokenize(char *s, char **tok);

// ---------------------------------------------------------------- events (model/events.cpp)

using sim::events::Kind;

// One line of <root>/.sim/events (the format: events.h). While dornsim asks
// for a live trace, the event is also written to the trace as it happens
// (model/trace.cpp).
class Event {
public:
    static constexpr int kMaxFields = 8;

    Event(const Ctx &c, Kind kind);
    Event &f(const char *s);
    Event &num(long v);
    Event &hex(unsigned long v);
    Event &hex32(uint32_t v);
    // The effect failed with errno `e`: the failure fields its kind takes.
    Event &failure(int e);
    void emit(const void *data = nullptr, size_t n = 0);

    Kind kind() const { return kind_; }
    const char *name() const { return sim::events::info(kind_).name; }
    int count() const { return count_; }
    const char *field(int i) const { return i < count_ ? values_.c_str() + at_[i] : ""; }
    // The errno name of a failed effect, or null.
    const char *failed() const {
        return count_ > sim::events::field_count(kind_) ? field(count_ - 1) : nullptr;
    }

private:
    const Ctx &c_;
    Kind kind_;
    Buf b_;
    Buf values_;  // the fields as given, each ended by a NUL
    size_t at_[kMaxFields] = {};
    int count_ = 0;
};

// Writes `e` to the live trace, when there is one.
void trace(const Event &e, const void *data, size_t n);

// ---------------------------------------------------------------- settings (model/settings.cpp)

// Copies the value of `key` into `out`; false when the key is not set.
bool setting(const Ctx &c, const char *key, char *out, size_t n);
bool setting_long(const Ctx &c, const char *key, long *out);
// The same for the key "<prefix><name>" (a scenario's answer for one name).
bool setting_long(const Ctx &c, const char *prefix, const char *name, long *out);
// Calls fn(ctx, key, keylen, value, valuelen) for each line until it returns true.
using SettingFn = bool (*)(void *ctx, const char *k, size_t kl, const char *v, size_t vl);
void settings_each(const Ctx &c, SettingFn fn, void *ctx);
// The errno of fault.KIND.PATH, or 0.
int fault(const Ctx &c, const char *kind, const char *gw);
// The most bytes one write() to `gw` takes ("short.write.<gw>"); 0: no limit.
size_t short_write(const Ctx &c, const char *gw);

// ---------------------------------------------------------------- paths (model/paths.cpp)

bool is_gateway(const Ctx &c, const char *path);

// A path argument after translation; its buffers (kPath bytes each, see
// PathBuf) are taken only for a path that needs them.
struct Path {
    enum State { kPass, kRedirect, kInside, kTooLong } state = kPass;
    const char *use = nullptr;  // what to hand to the real function
    const char *gw = nullptr;   // the gateway path, when there is one
    char *host = nullptr;
    char *gwbuf = nullptr;

    Path() = default;
    ~Path();
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;
    char *need_host();
    char *need_gwbuf();

private:
    unsigned host_slot_ = 0, gw_slot_ = 0;  // the slot + 1; 0: none taken
};
void translate(const Ctx &c, const char *path, Path &p);
// For the *at() calls: a relative path under a descriptor of a directory.
void translate_at(const Ctx &c, int dirfd, const char *path, Path &p);

// ---------------------------------------------------------------- descriptors (model/fds.cpp)

enum FdKind : char { kNone = 0, kFile, kOfl, kKvo };

struct FdInfo {
    FdKind kind;
    dev_t dev;
    ino_t ino;
    char gw[192];
};

void fd_forget(int fd);
void fd_remember(int fd, const char *gw);
void fd_copy(int from, int to);
// The descriptor's entry, checked against the file it now refers to.
bool fd_lookup(int fd, FdInfo *out);

// Streams opened for writing on gateway paths.
void stream_remember(FILE *fp, const char *gw);
bool stream_lookup(FILE *fp, char *gw, bool forget = false);

// readdir answered through readdir64 (see model/fds.cpp).
struct dirent *dir_narrow(DIR *dir, const struct dirent64 *e);
// The calling thread's spare entry, for a stream beyond those dir_narrow keeps.
struct dirent *thread_dirent();
void dir_forget(DIR *dir);

// ---------------------------------------------------------------- files (model/files.cpp)

bool open_needs_mode(int flags);
int open_at(bool large, int dirfd, const char *path, int flags, mode_t mode);
FILE *open_stream(bool large, const char *path, const char *mode);
int glob_paths(const char *pattern, int flags, int (*errfunc)(const char *, int), glob_t *g);
using Glob64Fn = int (*)(const char *, int, int (*)(const char *, int), glob64_t *);
int glob_paths(Glob64Fn real, const char *pattern, int flags, int (*errfunc)(const char *, int), glob64_t *g);
int make_node(int dirfd, const char *path, mode_t mode, dev_t dev, bool at);
int make_node_old(int ver, int dirfd, const char *path, mode_t mode, dev_t *dev, bool at);
// renameat2's flags (RENAME_NOREPLACE, ...) with `at`; 0 otherwise.
int rename_at(int olddir, const char *from, int newdir, const char *to, bool at, unsigned flags = 0);
enum class Unlink { kUnlink, kRemove, kAt };
int unlink_at(int dirfd, const char *path, int flags, Unlink how);
ssize_t write_fd(int fd, const void *buf, size_t n);
int sync_fd(int fd, bool data_only);
int close_fd(int fd);
int dup_fd(int fd, int to, int flags, int how);  // how: 1 dup, 2 dup2, 3 dup3
int fcntl_fd(int (*real)(int, int, ...), int fd, int cmd, unsigned long arg);
size_t stream_write(const void *ptr, size_t size, size_t n, FILE *fp);
int stream_puts(const char *s, FILE *fp);
int stream_printf(FILE *fp, int flag, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
int stream_close(FILE *fp);
DIR *open_dir(const char *path);

// A call that takes one path (or a directory and a path) and otherwise
// passes through: `call(use)` gets the translated path.
template <typename Call>
auto path_call(const char *path, Call call) -> decltype(call(path)) {
    Ctx c;
    Path p;
    translate(c, path, p);
    if (p.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);
    errno = c.saved_errno;
    return call(p.use);
}
template <typename Call>
auto path_call_at(int dirfd, const char *path, Call call) -> decltype(call(path)) {
    Ctx c;
    Path p;
    translate_at(c, dirfd, path, p);
    if (p.state == Path::kTooLong) return with_errno(-1, ENAMETOOLONG);
    errno = c.saved_errno;
    return call(p.use);
}

// ---------------------------------------------------------------- models of the gateway

// The driver behind a descriptor of a fake device (model/drivers.cpp).
int fake_ioctl(const Ctx &c, const FdInfo &info, unsigned long request, void *arg);
// The offload engine is now `state` ("running", "stopped", "not started"),
// decided by `by` (a request's name, "oflcmd init").
void engine_state(const Ctx &c, const char *state, const char *by);
// ioctl on any descriptor: the fake drivers answer theirs.
int ioctl_fd(int (*real)(int, unsigned long, ...), int fd, unsigned long request, void *arg);

// Commands (model/commands.cpp).
int run_system(const char *command);
int spawn(int (*real)(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                      char *const[], char *const[]),
          pid_t *pid, const char *path, const posix_spawn_file_actions_t *fa, const posix_spawnattr_t *attr,
          char *const argv[], char *const envp[]);
// A fake child's status when `pid` names one; false to ask the kernel.
bool reap_fake(pid_t pid, pid_t *found, int *status);

// /proc/modules and the module files (model/modules.cpp).
void module_base(const char *name, char *out, size_t n);
bool module_file(const Ctx &c, const char *base);
bool module_loaded(const Ctx &c, const char *base);
bool module_add(const Ctx &c, const char *base);
bool module_remove(const Ctx &c, const char *base);
int emulate_insmod(const Ctx &c, const char *path);
int vekt_load(const char *name, const char *options);
int vekt_unload(const char *name, int flags);

// The LED class (model/leds.cpp): made in a new sandbox by
// dornsim_led_class_create (see sim/fixture/internal.h). Opening one of its files:
// 0 (flags adjusted) or the errno the kernel gives; a stream open it refuses
// (true, *err set); a write() to one of its files is the attribute's store
// (true, with the result and errno).
int led_open(const Ctx &c, const char *gw, int *flags);
bool led_stream_open(const Ctx &c, const char *gw, const char *mode, int *err);
bool led_write(const Ctx &c, const char *gw, const void *buf, size_t n, ssize_t *result, int *err);

// Sleeps and the clock (model/clock.cpp).
int pause_us(useconds_t us);
unsigned int pause_s(unsigned int secs);
void record_sleep(const Ctx &c, long long us);
bool real_sleeps(const Ctx &c);
// The next scripted clock value; false when there is none left.
bool scripted_clock(const Ctx &c, long long *sec, long long *usec);

// The system log (model/syslog.cpp); flag < 0 for the plain vsyslog.
void capture_syslog(int pri, int flag, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));

// The libvekt interface list and the libkelda markers (model/vekt.cpp).
int vekt_list(VektIfList *list);
int vekt_list_free(VektIfList *list);
void kelda_mark(const char *what, const char *file, const char *function, int line);

}  // namespace shim

#pragma GCC visibility pop
