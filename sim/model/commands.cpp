// Commands: recorded, never run, and emulated on the sandbox so that a
// bring-up leaves a coherent picture. Spawned commands get fake children.
#include <pthread.h>
#include <sys/stat.h>

#include "gateway_facts.h"
#include "../interpose/shim.h"

namespace shim {

namespace {

// The emulations are kept out of line, so that only the one that runs
// takes its stack.
__attribute__((noinline)) int emulate_ip_rename(const Ctx &c, const char *new_name, const char *old_name) {
    if (strchr(new_name, '/') || strchr(old_name, '/')) return 1;
    PathBuf from, to;
    if (!join(from.data(), kPath, c.root, dorn::facts::kNetClass, old_name) ||
        !join(to.data(), kPath, c.root, dorn::facts::kNetClass, new_name))
        return 1;
    if (!host_exists(from.data()) || host_exists(to.data())) return 1;
    return REAL(rename)(from.data(), to.data()) == 0 ? 0 : 1;
}

__attribute__((noinline)) int emulate_echo(const Ctx &c, char **tok, int n) {
    int redir = -1;
    for (int i = 1; i < n; ++i)
        if (strcmp(tok[i], ">") == 0 || strcmp(tok[i], ">>") == 0) redir = i;
    if (redir < 0 || redir + 1 >= n) return 0;
    Buf text;
    for (int i = 1; i < redir; ++i) {
        if (i > 1) text.addc(' ');
        text.add(tok[i]);
    }
    text.addc('\n');
    Path p;
    translate(c, tok[redir + 1], p);
    if (p.state != Path::kRedirect) return p.state == Path::kPass ? 0 : 1;
    PathBuf dir;
    memcpy(dir.data(), p.host, strlen(p.host) + 1);
    char *slash = strrchr(dir.data(), '/');
    if (slash != nullptr) *slash = '\0';
    struct stat st;
    if (REAL(stat)(dir.data(), &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
    return put_file(p.host, text.c_str(), text.size(), strcmp(tok[redir], ">>") == 0) ? 0 : 1;
}

__attribute__((noinline)) int emulate_rmmod(const Ctx &c, const char *name) {
    char base[256];
    module_base(name, base, sizeof base);
    return module_remove(c, base) ? 0 : 1;
}

int emulate(const Ctx &c, const char *text, int depth = 0);

// The command of `text`, split into `n` words.
int emulate_words(const Ctx &c, const char *text, char **tok, int n, int depth) {
    const char *cmd = strrchr(tok[0], '/') ? strrchr(tok[0], '/') + 1 : tok[0];
    if (strcmp(cmd, "ip") == 0 && n == 6 && strcmp(tok[1], "link") == 0 && strcmp(tok[2], "set") == 0) {
        if (strcmp(tok[3], "name") == 0) return emulate_ip_rename(c, tok[4], tok[5]);
        if (strcmp(tok[4], "name") == 0) return emulate_ip_rename(c, tok[5], tok[3]);
    }
    if (strcmp(cmd, "insmod") == 0 && n >= 2) return emulate_insmod(c, tok[1]);
    if (strcmp(cmd, "rmmod") == 0 && n >= 2) return emulate_rmmod(c, tok[1]);
    if (strcmp(cmd, "echo") == 0) return emulate_echo(c, tok, n);
    if (strcmp(cmd, "sh") == 0 && n >= 3 && strcmp(tok[1], "-c") == 0 && depth == 0) {
        // The script is everything after "-c" in the original text.
        const char *script = strstr(text, "-c");
        return emulate(c, script + 2, depth + 1);
    }
    return 0;
}

// The effect of one command on the sandbox; its exit status.
int emulate(const Ctx &c, const char *text, int depth) {
    char *copy = strdup(text);
    if (copy == nullptr) return 0;
    char *tok[kMaxTok];
    const int n = tokenize(copy, tok);
    const int status = n == 0 ? 0 : emulate_words(c, text, tok, n, depth);
    free(copy);
    return status;
}

struct Scripted {
    const char *text;
    int *status;
    size_t best;
    bool found;
};

// cmd.status.PREFIX with the longest matching prefix.
bool scripted_status(const Ctx &c, const char *text, int *status) {
    Scripted s{text, status, 0, false};
    settings_each(
        c,
        [](void *ctx, const char *k, size_t kl, const char *v, size_t vl) {
            Scripted &best = *static_cast<Scripted *>(ctx);
            static const char kKey[] = "cmd.status.";
            const size_t pl = sizeof kKey - 1;
            if (kl < pl || memcmp(k, kKey, pl) != 0) return false;
            const size_t n = kl - pl;
            if (strncmp(best.text, k + pl, n) != 0 || (best.found && n <= best.best)) return false;
            char num[32];
            const size_t m = vl < sizeof num - 1 ? vl : sizeof num - 1;
            memcpy(num, v, m);
            num[m] = '\0';
            *best.status = static_cast<int>(strtol(num, nullptr, 0));
            best.best = n;
            best.found = true;
            return false;
        },
        &s);
    return s.found;
}

__attribute__((noinline)) void command_event(const Ctx &c, const char *text, const char *how, int status) {
    Event(c, Kind::kCommand).f(text).f(how).num(status).emit();
}

// "oflcmd init", the offload engine's own tool starting it.
__attribute__((noinline)) bool starts_engine(const char *text) {
    char *tok[kMaxTok];
    Buf copy;
    copy.add(text);
    const int n = tokenize(const_cast<char *>(copy.c_str()), tok);
    const char *cmd = n > 0 && strrchr(tok[0], '/') ? strrchr(tok[0], '/') + 1 : n > 0 ? tok[0] : "";
    return n >= 2 && strcmp(cmd, "oflcmd") == 0 && strcmp(tok[1], "init") == 0;
}

int run_command(const Ctx &c, const char *text, const char *how) {
    int status = 0;
    if (!scripted_status(c, text, &status)) status = emulate(c, text);
    command_event(c, text, how, status);
    if (starts_engine(text)) engine_state(c, status == 0 ? "running" : "not started", "oflcmd init");
    return status;
}

// Children that were never started: pid and exit status, until waited for.
struct FakeChild {
    pid_t pid;
    int status;
};
constexpr int kMaxChildren = 64;
FakeChild g_children[kMaxChildren];
int g_next_child = 0;
pthread_mutex_t g_child_lock = PTHREAD_MUTEX_INITIALIZER;

// Above any pid the kernel hands out (pid_max is at most 2^22).
constexpr pid_t kFakePidBase = 0x10000000;

pid_t child_add(int status) {
    pthread_mutex_lock(&g_child_lock);
    pid_t pid = -1;
    for (FakeChild &ch : g_children) {
        if (ch.pid == 0) {
            ch.pid = kFakePidBase + (g_next_child++ & 0xffffff);
            ch.status = status;
            pid = ch.pid;
            break;
        }
    }
    pthread_mutex_unlock(&g_child_lock);
    return pid;
}

}  // namespace

int run_system(const char *command) {
    Ctx c;
    if (!c.on) {
        errno = c.saved_errno;
        return REAL(system)(command);
    }
    if (command == nullptr) return with_errno(1, c.saved_errno);
    const int status = run_command(c, command, "system");
    return with_errno((status & 0xff) << 8, c.saved_errno);
}

int spawn(int (*real)(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                      char *const[], char *const[]),
          pid_t *pid, const char *path, const posix_spawn_file_actions_t *fa, const posix_spawnattr_t *attr,
          char *const argv[], char *const envp[]) {
    Ctx c;
    if (!c.on) {
        errno = c.saved_errno;
        return real(pid, path, fa, attr, argv, envp);
    }
    Buf text;
    for (int i = 0; argv != nullptr && argv[i] != nullptr; ++i) {
        if (i > 0) text.addc(' ');
        text.add(argv[i]);
    }
    if (argv == nullptr || argv[0] == nullptr) text.add(path ? path : "");
    const int status = run_command(c, text.c_str(), "spawn");
    const pid_t child = child_add((status & 0xff) << 8);
    if (child < 0) return with_errno(EAGAIN, c.saved_errno);
    if (pid != nullptr) *pid = child;
    return with_errno(0, c.saved_errno);
}

// A fake child matching `pid` (-1 or 0: any) is removed when found.
bool reap_fake(pid_t pid, pid_t *found, int *status) {
    if (pid < kFakePidBase && pid != -1 && pid != 0) return false;
    bool ok = false;
    pthread_mutex_lock(&g_child_lock);
    for (FakeChild &ch : g_children) {
        if (ch.pid != 0 && (ch.pid == pid || pid == -1 || pid == 0)) {
            *found = ch.pid;
            if (status != nullptr) *status = ch.status;
            ch.pid = 0;
            ok = true;
            break;
        }
    }
    pthread_mutex_unlock(&g_child_lock);
    return ok;
}

}  // namespace shim
