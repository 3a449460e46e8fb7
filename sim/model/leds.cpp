// The LED class of the simulated gateway, kept as the kernel keeps it:
// /sys/class/leds/<name>/ holds trigger, brightness and max_brightness, and a
// trigger's own attribute files exist only while it is selected. A write()
// to an attribute is the attribute's store: it takes or refuses the value
// and the files then read as the kernel's would ("500\n"). Streams write
// plain bytes; only write() meets the model.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gateway_facts.h"
#include "../interpose/shim.h"

namespace shim {

namespace {

// The triggers by the names the library writes.
namespace facts = dorn::facts;
constexpr const char *kTriggerNone = facts::kTriggerNames[LED_TRIGGER_NONE];
constexpr const char *kTriggerTimer = facts::kTriggerNames[LED_TRIGGER_TIMER];
constexpr const char *kTriggerNetdev = facts::kTriggerNames[LED_TRIGGER_NETDEV];
constexpr const char *kTriggerHeartbeat = facts::kTriggerNames[LED_TRIGGER_HEARTBEAT];
constexpr const char *kTriggerDefaultOn = facts::kTriggerNames[LED_TRIGGER_DEFAULT];

// Registered by default: every trigger but "none", blank-separated.
struct TriggerList {
    char text[64];
};
constexpr TriggerList default_triggers() {
    TriggerList l{};
    size_t n = 0;
    for (size_t i = 0; i < LED_TRIGGER_COUNT; ++i) {
        if (i == LED_TRIGGER_NONE) continue;
        if (n > 0) l.text[n++] = ' ';
        for (const char *p = facts::kTriggerNames[i]; *p != '\0'; ++p) l.text[n++] = *p;
    }
    return l;
}
constexpr TriggerList kDefaultTriggerList = default_triggers();
constexpr const char *kDefaultTriggers = kDefaultTriggerList.text;
constexpr unsigned long kDefaultMax = 255;
// The netdev trigger keeps its interval in jiffies, so it reads back rounded up.
constexpr unsigned long kHz = 250;
constexpr size_t kIfNameSize = 16;  // IFNAMSIZ, the terminator included
constexpr size_t kName = 128;

// One attribute of an LED whose directory is in the sandbox.
struct Led {
    PathBuf dir;       // host path of the LED's directory
    const char *attr;  // the attribute's name
};

bool led_of(const Ctx &c, const char *gw, Led &led) {
    const size_t n = strlen(dorn::facts::kLedClass);
    if (gw == nullptr || strncmp(gw, dorn::facts::kLedClass, n) != 0) return false;
    const char *slash = strchr(gw + n, '/');
    if (slash == nullptr || slash == gw + n || slash[1] == '\0' || strchr(slash + 1, '/') != nullptr) return false;
    const size_t len = static_cast<size_t>(slash - gw);
    if (c.rootlen + len >= kPath) return false;
    char *dir = led.dir.data();
    memcpy(dir, c.root, c.rootlen);
    memcpy(dir + c.rootlen, gw, len);
    dir[c.rootlen + len] = '\0';
    struct stat st;
    if (REAL(stat)(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    led.attr = slash + 1;
    return true;
}

bool file_of(const Led &led, const char *attr, const PathBuf &out) {
    return join(out.data(), kPath, led.dir.data(), "/", attr);
}

bool has(const Led &led, const char *attr) {
    PathBuf p;
    return file_of(led, attr, p) && host_exists(p.data());
}

void put(const Led &led, const char *attr, const char *text, size_t n) {
    PathBuf p;
    if (file_of(led, attr, p)) (void)put_file(p.data(), text, n, false);
}
void put(const Led &led, const char *attr, const char *text) { put(led, attr, text, strlen(text)); }

void put_number(const Led &led, const char *attr, unsigned long v) {
    char t[kNumText + 1];
    const size_t n = digits(t, v);
    t[n] = '\n';
    put(led, attr, t, n + 1);
}

void drop(const Led &led, const char *attr) {
    PathBuf p;
    if (file_of(led, attr, p)) (void)REAL(unlink)(p.data());
}

unsigned long number(const Led &led, const char *attr, unsigned long dflt) {
    PathBuf p;
    if (!file_of(led, attr, p)) return dflt;
    char *text = slurp(p.data(), nullptr);
    if (text == nullptr) return dflt;
    char *end = nullptr;
    const unsigned long v = strtoul(text, &end, 10);
    const bool ok = end != text;
    free(text);
    return ok ? v : dflt;
}

unsigned long max_brightness(const Led &led) { return number(led, "max_brightness", kDefaultMax); }

// The selected trigger: the word in brackets of the kernel's list; a file
// someone wrote by hand may hold the bare name.
void selected(const Led &led, char (&out)[kName]) {
    copy_text(out, sizeof out, kTriggerNone);
    PathBuf p;
    if (!file_of(led, "trigger", p)) return;
    char *text = slurp(p.data(), nullptr);
    if (text == nullptr) return;
    const char *from = text;
    size_t len = strlen(text);
    if (const char *open = strchr(text, '[')) {
        const char *close = strchr(open, ']');
        from = open + 1;
        len = close != nullptr ? static_cast<size_t>(close - from) : strlen(from);
    }
    while (len > 0 && (from[len - 1] == '\n' || from[len - 1] == ' ')) --len;
    if (len > 0 && len < sizeof out) {
        memcpy(out, from, len);
        out[len] = '\0';
    }
    free(text);
}

// The registered triggers, blank-separated ("led.triggers").
void registered(const Ctx &c, const PathBuf &out) {
    if (!setting(c, "led.triggers", out.data(), kPath)) copy_text(out.data(), kPath, kDefaultTriggers);
}

bool is_registered(const Ctx &c, const char *name) {
    PathBuf list;
    registered(c, list);
    char *tok[kMaxTok];
    const int n = tokenize(list.data(), tok);
    for (int i = 0; i < n; ++i)
        if (strcmp(tok[i], name) == 0) return true;
    return false;
}

// The trigger file as the kernel lists it: "none", then every registered
// trigger, the selected one in brackets.
void put_trigger_list(const Ctx &c, const Led &led, const char *sel) {
    PathBuf list;
    registered(c, list);
    Buf b;
    const bool none = strcmp(sel, kTriggerNone) == 0;
    if (none) b.addc('[');
    b.add(kTriggerNone);
    if (none) b.addc(']');
    char *tok[kMaxTok];
    const int n = tokenize(list.data(), tok);
    for (int i = 0; i < n; ++i) {
        const bool chosen = strcmp(tok[i], sel) == 0;
        b.add(chosen ? " [" : " ");
        b.add(tok[i]);
        if (chosen) b.addc(']');
    }
    b.addc('\n');
    put(led, "trigger", b.c_str(), b.size());
}

// The gateway's netdev trigger takes its mode as words in `mode`; the
// mainline one has `link`, `rx` and `tx` instead ("led.netdev.mode=0").
bool netdev_has_mode(const Ctx &c) {
    long v = 1;
    return !setting_long(c, "led.netdev.mode", &v) || v != 0;
}

constexpr const char *kTimerFiles[] = {"delay_on", "delay_off"};
constexpr const char *kHeartbeatFiles[] = {"invert"};
constexpr const char *kNetdevFiles[] = {"device_name", "mode", "link", "rx", "tx", "interval"};
constexpr const char *kNetdevBits[] = {"link", "rx", "tx"};

template <size_t N>
void drop_all(const Led &led, const char *const (&files)[N]) {
    for (const char *f : files) drop(led, f);
}

// The brightness an LED shows while it blinks: its on-brightness.
unsigned long on_brightness(const Led &led) {
    const unsigned long max = max_brightness(led);
    const unsigned long cur = number(led, "brightness", 0);
    return cur != 0 ? (cur < max ? cur : max) : max;
}

// Software blinking with these times; both 0 is the kernel's 1 Hz.
void blink(const Led &led, unsigned long on, unsigned long off) {
    if (on == 0 && off == 0) on = off = 500;
    const unsigned long b = on == 0 ? 0 : on_brightness(led);
    put_number(led, "delay_on", on);
    put_number(led, "delay_off", off);
    put_number(led, "brightness", b);
}

unsigned long shown_interval(unsigned long ms) {
    const unsigned long jiffies = (ms * kHz + 999) / 1000;
    return jiffies * 1000 / kHz;
}

// Takes the LED's trigger away (files and light), then gives it `name`.
void set_trigger(const Ctx &c, const Led &led, const char *name) {
    char old[kName];
    selected(led, old);
    if (strcmp(old, kTriggerNone) != 0) {
        if (strcmp(old, kTriggerTimer) == 0) drop_all(led, kTimerFiles);
        if (strcmp(old, kTriggerHeartbeat) == 0) drop_all(led, kHeartbeatFiles);
        if (strcmp(old, kTriggerNetdev) == 0) drop_all(led, kNetdevFiles);
        put_number(led, "brightness", 0);
    }
    if (strcmp(name, kTriggerTimer) == 0) {
        blink(led, 500, 500);
    } else if (strcmp(name, kTriggerHeartbeat) == 0) {
        put(led, "invert", "0\n");
        put_number(led, "brightness", on_brightness(led));
    } else if (strcmp(name, kTriggerDefaultOn) == 0) {
        put_number(led, "brightness", max_brightness(led));
    } else if (strcmp(name, kTriggerNetdev) == 0) {
        put(led, "device_name", "\n");
        if (netdev_has_mode(c)) {
            put(led, "mode", "none\n");
        } else {
            for (const char *bit : kNetdevBits) put(led, bit, "0\n");
        }
        put_number(led, "interval", shown_interval(50));
    }
    put_trigger_list(c, led, name);
}

// The value text without the one newline sysfs writers may add.
size_t value_length(const char *buf, size_t n) { return n > 0 && buf[n - 1] == '\n' ? n - 1 : n; }

// kstrtoul: digits only (a '+' may lead), one trailing newline allowed.
bool parse_number(const char *buf, size_t n, int base, unsigned long *out) {
    char t[64];
    n = value_length(buf, n);
    if (n == 0 || n >= sizeof t) return false;
    memcpy(t, buf, n);
    t[n] = '\0';
    const char *s = t[0] == '+' ? t + 1 : t;
    if (*s < '0' || *s > '9') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(s, &end, base);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }

// The gateway's mode words: link, rx, tx or none, blank-separated; at least one.
bool mode_words(const char *buf, size_t n) {
    char t[kName];
    if (n >= sizeof t) return false;
    memcpy(t, buf, n);
    t[n] = '\0';
    char *tok[kMaxTok];
    const int count = tokenize(t, tok);
    for (int i = 0; i < count; ++i)
        if (!is(tok[i], "link") && !is(tok[i], "rx") && !is(tok[i], "tx") && !is(tok[i], "none")) return false;
    return count > 0;
}

// The store of `led.attr`: 0 when it took the value, else the errno.
int store(const Ctx &c, const Led &led, const char *buf, size_t n) {
    const char *a = led.attr;
    char sel[kName];
    selected(led, sel);
    unsigned long v = 0;
    if (is(a, "trigger")) {
        const size_t len = value_length(buf, n);
        char name[kName];
        if (len >= sizeof name) return EINVAL;
        memcpy(name, buf, len);
        name[len] = '\0';
        if (!is(name, kTriggerNone) && !is_registered(c, name)) return EINVAL;
        set_trigger(c, led, name);
        return 0;
    }
    if (is(a, "brightness")) {
        if (!parse_number(buf, n, 10, &v)) return EINVAL;
        if (v == 0) {
            // Off switches the trigger off too.
            if (!is(sel, kTriggerNone)) set_trigger(c, led, kTriggerNone);
            put_number(led, "brightness", 0);
            return 0;
        }
        const unsigned long max = max_brightness(led);
        put_number(led, "brightness", v < max ? v : max);
        return 0;
    }
    if (is(sel, kTriggerTimer) && (is(a, "delay_on") || is(a, "delay_off"))) {
        if (!parse_number(buf, n, 10, &v)) return EINVAL;
        if (is(a, "delay_on"))
            blink(led, v, number(led, "delay_off", 0));
        else
            blink(led, number(led, "delay_on", 0), v);
        return 0;
    }
    if (is(sel, kTriggerHeartbeat) && is(a, "invert")) {
        if (!parse_number(buf, n, 0, &v)) return EINVAL;
        put_number(led, "invert", v != 0);
        return 0;
    }
    if (is(sel, kTriggerNetdev)) {
        if (is(a, "device_name")) {
            if (n >= kIfNameSize) return EINVAL;
            char name[kIfNameSize + 1];
            const size_t len = value_length(buf, n);
            memcpy(name, buf, len);
            name[len] = '\n';
            put(led, "device_name", name, len + 1);
            return 0;
        }
        if (is(a, "interval")) {
            if (!parse_number(buf, n, 0, &v)) return EINVAL;
            // Outside these bounds the value is taken and ignored.
            if (v >= 5 && v <= 10000) put_number(led, "interval", shown_interval(v));
            return 0;
        }
        if (is(a, "link") || is(a, "rx") || is(a, "tx")) {
            if (!parse_number(buf, n, 0, &v)) return EINVAL;
            put_number(led, a, v != 0);
            return 0;
        }
        if (is(a, "mode")) {
            if (!mode_words(buf, n)) return EINVAL;
            put(led, "mode", buf, n);
            return 0;
        }
    }
    // Any other file: the value replaces what it held.
    put(led, a, buf, n);
    return 0;
}

}  // namespace

int led_open(const Ctx &c, const char *gw, int *flags) {
    Led led;
    if ((*flags & O_ACCMODE) == O_RDONLY || !led_of(c, gw, led)) return 0;
    // sysfs makes no files, and max_brightness is read-only.
    if (!has(led, led.attr)) return (*flags & O_CREAT) != 0 ? EACCES : ENOENT;
    if (is(led.attr, "max_brightness")) return EACCES;
    // An attribute is not truncated: each write is a whole value.
    *flags &= ~O_TRUNC;
    return 0;
}

bool led_write(const Ctx &c, const char *gw, const void *buf, size_t n, ssize_t *result, int *err) {
    Led led;
    if (!led_of(c, gw, led)) return false;
    *err = n == 0 ? 0 : store(c, led, static_cast<const char *>(buf), n);
    *result = *err == 0 ? static_cast<ssize_t>(n) : -1;
    return true;
}

bool led_stream_open(const Ctx &c, const char *gw, const char *mode, int *err) {
    Led led;
    *err = 0;
    if (mode == nullptr || mode[0] == 'r' || !led_of(c, gw, led)) return false;
    if (!has(led, led.attr)) *err = EACCES;
    else if (is(led.attr, "max_brightness")) *err = EACCES;
    return *err != 0;
}

}  // namespace shim

extern "C" int dornsim_led_class_create(const char *root) {
    using namespace shim;
    PathBuf dir;
    if (!join(dir.data(), kPath, root, dorn::facts::kLedClass)) return -1;
    Buf list;
    list.addc('[');
    list.add(kTriggerNone);
    list.add("] ");
    list.add(kDefaultTriggers);
    list.addc('\n');
    char max[32];
    const int maxlen = snprintf(max, sizeof max, "%lu\n", kDefaultMax);
    int status = 0;
    for (const char *led : dorn::facts::kLedNames) {
        PathBuf led_dir;
        if (!join(led_dir.data(), kPath, dir.data(), led)) return -1;
        if (REAL(mkdir)(led_dir.data(), 0755) != 0 && errno != EEXIST) status = -1;
        const struct {
            const char *name;
            const char *text;
            size_t n;
        } files[] = {{"trigger", list.c_str(), list.size()},
                     {"brightness", "0\n", 2},
                     {"max_brightness", max, static_cast<size_t>(maxlen)}};
        for (const auto &f : files) {
            PathBuf file;
            if (!join(file.data(), kPath, led_dir.data(), "/", f.name) || !put_file(file.data(), f.text, f.n, false))
                status = -1;
        }
    }
    return status;
}
