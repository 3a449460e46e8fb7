// led list/set, state list/set/get.
#include <sysdorn.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands.h"
#include "gateway_facts.h"

namespace dornctl {

namespace {

// Implements the commands that drive LEDs and record interface states. Names or ids are first
// resolved against the library's tables, then options are checked and packed into one zeroed
// record, and only then is the library called, so a usage error changes nothing. When an LED
// request fails, the attribute files it involves are worked out again and probed to name the one
// at fault. Setting a state is followed by reading the registry back, since the call's own status
// does not show whether the state was recorded. The show and get commands only read.
constexpr unsigned kInternet = DORN_IF_INTERNET;
constexpr const char *kRegistry = dorn::facts::kRegistry;

// A trigger's type (LED_TRIGGER_*) is its index in the names.
constexpr const auto &kTriggerNames = dorn::facts::kTriggerNames;

// "none, timer, ...": the triggers a usage error offers.
Text trigger_list() {
    Text t;
    // The loop copies the table's pointers, so comparing with element 0 finds the first name and
    // leaves out its separator.
    for (const char *name : kTriggerNames) t << (name == kTriggerNames[0] ? "" : ", ") << name;
    return t;
}

// A name from `table` (any case) or an index below `count`.
std::optional<unsigned> table_index(Call &c, const char *what, const char *text, const char *const *table,
                                    unsigned count, const char *list_cmd) {
    // Names are tried before numbers, so a table name that begins with a digit can still be
    // reached by name.
    for (unsigned i = 0; i < count; ++i)
        if (same_name(text, table[i])) return i;
    // Only a leading digit makes the text an id, so "-1" is reported as an unknown name rather
    // than a number out of range. Hex such as 0x5 starts with a digit and is accepted as id 5.
    if (text[0] >= '0' && text[0] <= '9') {
        const auto v = c.number(what, text, 0, count - 1);
        if (!v) return std::nullopt;
        return static_cast<unsigned>(*v);
    }
    // The error is reported here, so callers only return kUsage on an empty result.
    c.usage("unknown %s '%s'; accepted: a name ('%s' lists them) or an id 0..%u", what, text, list_cmd,
            count - 1);
    return std::nullopt;
}

// Copies a device name into the record's 128-byte field; refuses what would not fit.
bool device_name(Call &c, const char *name, LEDAttr_cfg_t &rec) {
    const size_t n = std::strlen(name);
    // The field must also hold the terminating zero, so a name as long as the field is already too
    // long: with 128 bytes the limit is 127 characters.
    if (n == 0 || n >= sizeof rec.netdev.caDeviceName) {
        c.usage("--device: a network device name of 1..%zu characters is needed",
                sizeof rec.netdev.caDeviceName - 1);
        return false;
    }
    // n + 1 copies the terminating zero as well; request_attrs later hands this field out as a C
    // string.
    std::memcpy(rec.netdev.caDeviceName, name, n + 1);
    return true;
}

// Turns a comma-separated list into mode bits. "link,tx" gives "link" from position 0, then "tx"
// from position 5, and the two bits are combined. Repeating a word does no harm, but an empty word
// is an error, so "", "link," and "link,,tx" are all refused.
std::optional<uint16_t> netdev_mode(Call &c, std::string_view text) {
    uint16_t mode = 0;
    size_t pos = 0;
    // The test is <= so that an empty text, or the empty word after a trailing comma, still goes
    // through the loop and is refused. A good list leaves through the break after its last word.
    while (pos <= text.size()) {
        const size_t comma = text.find(',', pos);
        // For the last word the length is npos, which slice() clamps to the end of the text.
        const std::string_view word = slice(text, pos, comma == std::string_view::npos ? comma : comma - pos);
        if (word == "link") {
            mode |= LED_NETDEV_LINK;
        } else if (word == "rx") {
            mode |= LED_NETDEV_RX;
        } else if (word == "tx") {
            mode |= LED_NETDEV_TX;
        } else {
            c.usage("--mode: '%.*s' is no mode; accepted: link, rx, tx, joined by commas (link,rx,tx)",
                    static_cast<int>(word.size()), word.data());
            return std::nullopt;
        }
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return mode;
}

// The netdev trigger takes an interval in this range and ignores any other.
constexpr int64_t kMinInterval = 5, kMaxInterval = 10000;

// The attribute files a request writes, in the library's order, each with
// the text it writes (null: the library does not compare it afterwards, a
// value the LED class rewrites as it blinks).
struct Attr {
    const char *name;
    const char *value;
};
using Attrs = FixedList<Attr, 7>;

// Storage for the numbers an Attrs list points to. It belongs to the caller and must outlive that
// list.
struct Texts {
    char brightness[16], on[16], off[16], interval[16], mode[16];
};

// Each buffer passed in must have at least 16 bytes, the size of every member of Texts. A 32-bit
// value needs at most 12 with sign and terminator. Returning buf lets the call stand inside an
// initializer.
const char *number(char *buf, long v) {
    (void)std::snprintf(buf, 16, "%ld", v);
    return buf;
}

// Rebuilds the list of files from the same type and record the library was given; `type` must be a
// valid index into kTriggerNames. The values point into `t`, `rec` and literals, so both arguments
// must outlive the result. The longest list is netdev without a mode file: trigger, link, rx, tx,
// brightness, interval and device_name, exactly the 7 that Attrs holds. One more entry would abort
// the program, so raise the capacity before adding one.
Attrs request_attrs(const char *dir, unsigned type, const LEDAttr_cfg_t &rec, Texts &t) {
    Attrs a;
    a.push_back({"trigger", kTriggerNames[type]});
    if (type == LED_TRIGGER_TIMER) {
        // A negative value means "leave unchanged", so that file is not part of the request and
        // must not be blamed for the failure.
        if (rec.timer.nBrightness >= 0) a.push_back({"brightness", nullptr});
        if (rec.timer.nDelayOn >= 0) a.push_back({"delay_on", number(t.on, rec.timer.nDelayOn)});
        if (rec.timer.nDelayOff >= 0) a.push_back({"delay_off", number(t.off, rec.timer.nDelayOff)});
    } else if (type == LED_TRIGGER_NETDEV) {
        const unsigned mode = rec.netdev.unMode;
        // The mainline trigger has a file per word instead of `mode`.
        char path[256];
        (void)std::snprintf(path, sizeof path, "%s/mode", dir);
        // The layout is found by looking for the mode file, so the answer depends on the trigger
        // the LED has at this moment. That is why this runs after the library's call and not
        // before it.
        if (::access(path, F_OK) == 0 || mode == 0) {
            (void)std::snprintf(t.mode, sizeof t.mode, "%s%s%s", (mode & LED_NETDEV_LINK) ? "link " : "",
                                (mode & LED_NETDEV_RX) ? "rx " : "", (mode & LED_NETDEV_TX) ? "tx " : "");
            a.push_back({"mode", nullptr});
        } else {
            // All three files are listed, also for bits that are off: "link,tx" expects link=1,
            // rx=0 and tx=1.
            a.push_back({"link", (mode & LED_NETDEV_LINK) ? "1" : "0"});
            a.push_back({"rx", (mode & LED_NETDEV_RX) ? "1" : "0"});
            a.push_back({"tx", (mode & LED_NETDEV_TX) ? "1" : "0"});
        }
        if (rec.netdev.nBrightness != -1) a.push_back({"brightness", nullptr});
        a.push_back({"interval", nullptr});  // read back in the kernel's ticks
        a.push_back({"device_name", rec.netdev.caDeviceName});
    } else if (rec.generic.nBrightness != -1) {
        // The remaining triggers have no values of their own here, so brightness is the one
        // optional file after trigger.
        a.push_back({"brightness", number(t.brightness, rec.generic.nBrightness)});
    }
    return a;
}

// Which attribute a failed request stopped at, from what it asked for and
// the cause the library left in errno: the first attribute that cannot be
// opened, else the first that does not hold the value asked.
struct Diagnosis {
    char why[384];
};

// Works in two passes over the same list and fills d.why on every path. `err` must be the errno
// saved right after the failed call, since the probing here overwrites errno. The result describes
// the files as they are now, after the library stopped.
void diagnose(Diagnosis &d, unsigned led, unsigned type, const LEDAttr_cfg_t &rec, int err) {
    char dir[128];
    (void)std::snprintf(dir, sizeof dir, "%s%s", dorn::facts::kLedClass, caLedPath[led]);
    Texts t;
    const Attrs attrs = request_attrs(dir, type, rec, t);
    char path[256], now[160];
    for (const Attr &a : attrs) {
        (void)std::snprintf(path, sizeof path, "%s/%s", dir, a.name);
        // Opening for writing tests both that the file exists and that this process may write it;
        // nothing is written, so the LED keeps its state.
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            const int open_err = errno;
            // ENOENT has two causes worth telling apart: the LED's whole directory is missing, or
            // the directory is there but the selected trigger does not provide this file.
            const bool gone = open_err == ENOENT, no_dir = gone && ::access(dir, F_OK) != 0;
            (void)std::snprintf(d.why, sizeof d.why, "%s cannot be opened: %s%s%s%s", path, std::strerror(open_err),
                                no_dir ? " (this LED has no directory)" : gone ? " (the selected trigger has no " : "",
                                gone && !no_dir ? a.name : "", gone && !no_dir ? " file)" : "");
            return;
        }
        ::close(fd);
    }
    // All files could be opened, so the request must have failed on a value. The first comparable
    // file that does not hold the requested text is named.
    for (const Attr &a : attrs) {
        if (a.value == nullptr) continue;
        (void)std::snprintf(path, sizeof path, "%s/%s", dir, a.name);
        // A file that cannot be read proves nothing about its value, so the search goes on to the
        // next one.
        if (!read_small(path, now, sizeof now)) continue;
        // The trigger file lists every trigger, the selected one in brackets.
        const char *open = std::strchr(now, '[');
        std::string_view held = now;
        // From "none [timer] netdev" this takes "timer"; the length is counted up to the closing
        // bracket, or to the end of the text if there is none.
        if (std::strcmp(a.name, "trigger") == 0 && open) held = slice(open + 1, 0, std::strcspn(open + 1, "]"));
        if (held != a.value) {
            (void)std::snprintf(d.why, sizeof d.why, "%s refused the value: %s", path, std::strerror(err));
            return;
        }
    }
    (void)std::snprintf(d.why, sizeof d.why, "an attribute of %s refused a value: %s", dir, std::strerror(err));
}

int led_list(Call &c) {
    // The index printed here is the id that table_index accepts for an LED.
    for (unsigned i = 0; i < DORN_LED_COUNT; ++i) std::fprintf(c.out(), "%u %s\n", i, caLedPath[i]);
    return kOk;
}

// Checks the whole request before the single library call. The order matters to the user: LED,
// trigger, options that do not fit the trigger, then values, and the first error found is the one
// reported.
int led_set(Call &c) {
    const auto id = table_index(c, "LED", c.arg(0), caLedPath, DORN_LED_COUNT, "dornctl led list");
    if (!id) return kUsage;
    unsigned type = 0;
    while (type < LED_TRIGGER_COUNT && std::strcmp(c.arg(1), kTriggerNames[type]) != 0) ++type;
    // The search ran off the end of the table without a match. Unlike LED names, trigger names
    // must be typed in the exact case.
    if (type == LED_TRIGGER_COUNT)
        return c.usage("unknown trigger '%s'; accepted: %s", c.arg(1), trigger_list().c_str());

    const bool timer = type == LED_TRIGGER_TIMER;
    const bool netdev = type == LED_TRIGGER_NETDEV;
    // An option that does not belong to the chosen trigger is refused rather than dropped, so
    // nobody believes a value took effect.
    for (const char *o : {"--delay-on", "--delay-off"})
        if (c.has(o) && !timer) return c.usage("%s applies to the timer trigger only", o);
    for (const char *o : {"--mode", "--interval", "--device"})
        if (c.has(o) && !netdev) return c.usage("%s applies to the netdev trigger only", o);

    // An absent option and an explicit -1 give the same value, "leave unchanged". The range
    // -1..255 also makes the later casts to int16_t lossless.
    const auto brightness = c.number_opt("--brightness", -1, 255, -1);
    if (!brightness) return kUsage;

    LEDAttr_cfg_t rec;
    // Only the part of the record that belongs to the trigger is filled below; the memset gives
    // the rest a defined content.
    std::memset(&rec, 0, sizeof rec);
    if (timer) {
        const auto on = c.number_opt("--delay-on", -1, INT32_MAX, -1);
        if (!on) return kUsage;
        const auto off = c.number_opt("--delay-off", -1, INT32_MAX, -1);
        if (!off) return kUsage;
        rec.timer.nBrightness = static_cast<int16_t>(*brightness);
        rec.timer.nDelayOn = static_cast<int32_t>(*on);
        rec.timer.nDelayOff = static_cast<int32_t>(*off);
    } else if (netdev) {
        const char *dev = c.value("--device");
        if (!dev) return c.usage("the netdev trigger needs --device NAME (the network device to follow)");
        if (!device_name(c, dev, rec)) return kUsage;
        const char *mode_text = c.value("--mode");
        // Without --mode the default goes through the same parser, so both cases give the bits in
        // one way.
        const auto mode = netdev_mode(c, mode_text ? mode_text : "link,rx,tx");
        if (!mode) return kUsage;
        const auto interval = c.number_opt("--interval", kMinInterval, kMaxInterval, 100);
        if (!interval) return kUsage;
        rec.netdev.unMode = *mode;
        rec.netdev.nBrightness = static_cast<int16_t>(*brightness);
        rec.netdev.nInterval = static_cast<int32_t>(*interval);
    } else {
        rec.generic.nBrightness = static_cast<int16_t>(*brightness);
    }
    const int rc = DORN_LEDSetAttribute(*id, type, &rec);
    if (rc == 0) return kOk;
    // Must be saved before diagnose(), whose file calls would replace the cause the library left.
    const int err = errno;
    Diagnosis d;
    diagnose(d, *id, type, rec, err);
    return c.failed(rc, d.why);
}

int state_list(Call &c) {
    // As with the LEDs, the index printed is the id the other state commands accept.
    for (unsigned i = 0; i < DORN_IF_COUNT; ++i) std::fprintf(c.out(), "%u %s\n", i, caIfName[i]);
    return kOk;
}

int state_set(Call &c) {
    const auto id = table_index(c, "interface", c.arg(0), caIfName, DORN_IF_COUNT, "dornctl state list");
    if (!id) return kUsage;
    const auto state = c.number("STATE", c.arg(1), 0, DORN_IF_STATE_COUNT - 1);
    if (!state) return kUsage;
    LEDAttr_cfg_t rec;
    std::memset(&rec, 0, sizeof rec);
    // Stays null unless --device was given, so the library can tell a request without a device
    // from one with a zeroed record.
    LEDAttr_cfg_t *record = nullptr;
    if (const char *dev = c.value("--device")) {
        // Checked against the resolved id, so "internet" and its number are treated alike.
        if (*id != kInternet) return c.usage("--device applies to INTERNET only");
        if (!device_name(c, dev, rec)) return kUsage;
        record = &rec;
    } else if (*id == kInternet && *state == 1) {
        // State 1 makes the LED follow a device, which has no default; the other INTERNET states
        // may go without one.
        return c.usage("INTERNET state 1 needs --device NAME (the network device the internet LED follows)");
    }
    const int rc = DORN_InterfaceSetState(*id, static_cast<unsigned>(*state), record);
    // Saved before the read-back below, which may change errno.
    const int err = errno;
    // The call answers with the LED policy's status alone, which is 0 for most
    // interfaces even when the registry could not be written: read it back.
    const char *got = dorn_getIfData(kRegistry, caIfName[*id]);
    char want[24];
    (void)std::snprintf(want, sizeof want, "%d", static_cast<int>(*state));
    // A null result becomes an empty text so that it can be compared. The recorded value may end
    // in a newline, so for state 1 both "1" and "1\n" count as recorded.
    const std::string_view value = got ? got : "";
    if (!got || (value != want && !(ends_with(value, "\n") && slice(value, 0, value.size() - 1) == want))) {
        // A state that was not recorded outranks the policy's result: this fails even when rc is
        // 0, and rc is only shown in the message.
        std::fprintf(stderr, "%s: failed, %s=%s could not be recorded in %s (LED policy status %d)\n", c.name(),
                     caIfName[*id], want, kRegistry, rc);
        return kFailed;
    }
    if (rc == 0) return kOk;
    // The policy's LED and values are its own: the cause it left is what we can name.
    return c.failed_errno(rc, err, "the state was recorded in /tmp/interfaces.txt; the LED policy's request failed");
}

// Every file of an LED the LED class may show, its own and its triggers'.
constexpr const char *kLedFiles[] = {"trigger", "brightness", "max_brightness", "delay_on", "delay_off", "invert",
                                     "mode",    "link",       "rx",             "tx",       "interval",  "device_name"};

int led_show(Call &c) {
    const auto id = table_index(c, "LED", c.arg(0), caLedPath, DORN_LED_COUNT, "dornctl led list");
    if (!id) return kUsage;
    const bool json = c.has("--json");
    char path[192], value[160];
    bool any = false;
    for (const char *attr : kLedFiles) {
        (void)std::snprintf(path, sizeof path, "%s%s/%s", dorn::facts::kLedClass, caLedPath[*id], attr);
        // Which files exist depends on the current trigger, so a file that cannot be read is left
        // out rather than treated as an error.
        if (!read_small(path, value, sizeof value)) continue;
        std::string_view v = value;
        // The selected trigger: the word in brackets of the list.
        const char *open = std::strchr(value, '[');
        // Comparing addresses works because attr was copied from this same array; "trigger" must
        // therefore stay its first entry.
        if (attr == kLedFiles[0] && open) v = slice(open + 1, 0, std::strcspn(open + 1, "]"));
        print_pair(c.out(), json, !any, attr, v);
        any = true;
    }
    // Not one file was readable, so nothing has been printed yet and the output holds no
    // half-finished object.
    if (!any) {
        std::fprintf(stderr, "%s: %s%s cannot be read: %s\n", c.name(), dorn::facts::kLedClass, caLedPath[*id],
                     std::strerror(errno));
        return kFailed;
    }
    end_pairs(c.out(), json, any);
    return kOk;
}

int state_show(Call &c) {
    const char *file = c.value("--file");
    // Tells an option given with an empty value from one not given, which is null and selects the
    // registry.
    if (file && !*file) return c.usage("--file needs a path");
    const bool json = c.has("--json");
    bool any = false;
    for (unsigned i = 0; i < DORN_IF_COUNT; ++i) {
        const char *v = dorn_getIfData(file ? file : kRegistry, caIfName[i]);
        // Interfaces without a recorded value are skipped. If none has one, this still succeeds
        // with no lines, or an empty JSON object, whereas state_get fails for a missing value.
        if (!v) continue;
        std::string_view value = v;
        if (ends_with(value, "\n")) value = slice(value, 0, value.size() - 1);
        // !any marks the first value printed, not the first interface, so skipped entries never
        // lead to a stray comma.
        print_pair(c.out(), json, !any, caIfName[i], value);
        any = true;
    }
    end_pairs(c.out(), json, any);
    return kOk;
}

int state_get(Call &c) {
    const auto id = table_index(c, "interface", c.arg(0), caIfName, DORN_IF_COUNT, "dornctl state list");
    if (!id) return kUsage;
    const char *file = c.value("--file");
    const char *path = file ? file : kRegistry;
    if (file && !*file) return c.usage("--file needs a path");
    const char *v = dorn_getIfData(path, caIfName[*id]);
    if (!v) {
        std::fprintf(stderr, "%s: no value for %s in %s (the file is missing or has no %s line)\n",
                     c.name(), caIfName[*id], path, caIfName[*id]);
        return kFailed;
    }
    // A trailing newline belongs to the recorded line and not to the value; it is cut so that the
    // output has exactly one.
    std::string_view value = v;
    if (ends_with(value, "\n")) value = slice(value, 0, value.size() - 1);
    if (c.has("--json")) {
        print_pair(c.out(), true, true, caIfName[*id], value);
        end_pairs(c.out(), true, true);
    } else {
        // The view may end before the text's terminating zero, so the length is passed along with
        // the pointer.
        std::fprintf(c.out(), "%.*s\n", static_cast<int>(value.size()), value.data());
    }
    return kOk;
}

}  // namespace

void add_led_commands(CommandTable &t) {
    t.push_back({"led list", "", "list the LEDs: id and name",
                 "Prints one line per LED: its id, a blank and its name under /sys/class/leds/.", {},
                 "dornctl led list", 0, 0, led_list});
    // The option names here must match the strings led_set looks up. The id range, interval limits
    // and name length in the text are literals too, and need changing along with the constants the
    // code checks against.
    t.push_back({"led set", "LED TRIGGER [options]", "give an LED a trigger and its values (DORN_LEDSetAttribute)",
                 "  LED      an LED name under /sys/class/leds/ ('dornctl led list'), any case,\n"
                 "           or its id 0..31\n"
                 "  TRIGGER  none, timer, netdev, nand-disk, heartbeat or default-on\n"
                 "\n"
                 "The trigger is written first, then its values one attribute file at a time;\n"
                 "a value that is refused leaves the earlier writes in place.\n"
                 "Options by trigger (others are refused):\n"
                 "  timer       --brightness, --delay-on, --delay-off\n"
                 "  netdev      --device (needed), --mode, --interval, --brightness\n"
                 "  none, nand-disk, heartbeat, default-on   --brightness",
                 {{"--brightness", "N", "0..255; -1 (default) leaves the brightness unchanged"},
                  {"--delay-on", "MS", "timer: on time in ms; -1 (default) leaves it unchanged"},
                  {"--delay-off", "MS", "timer: off time in ms; -1 (default) leaves it unchanged"},
                  {"--mode", "LIST", "netdev: link, rx, tx joined by commas (default link,rx,tx)"},
                  {"--interval", "MS", "netdev: blink interval in ms, 5..10000 (default 100)"},
                  {"--device", "NAME", "netdev: the network device to follow (1..127 characters)"}},
                 "dornctl led set internet_led timer --brightness 255 --delay-on 250 --delay-off 250\n"
                 "dornctl led set 5 netdev --device ptm0 --mode link,tx\n"
                 "dornctl led set dect_led none --brightness 0",
                 2, 2, led_set});
    t.push_back({"led show", "LED [--json]", "print an LED's trigger and attributes, as the LED class holds them",
                 "  LED  an LED name under /sys/class/leds/ ('dornctl led list'), any case,\n"
                 "       or its id 0..31\n"
                 "\n"
                 "Prints one attribute=value line per file the LED has now: trigger (the\n"
                 "selected one), brightness, max_brightness and the trigger's own files\n"
                 "(delay_on, delay_off, mode or link/rx/tx, interval, device_name, invert).\n"
                 "Exits 1 when the LED has none.",
                 {{"--json", nullptr, "one JSON object instead: {\"trigger\":\"timer\",...}"}},
                 "dornctl led show internet_led", 1, 1, led_show});
}

void add_state_commands(CommandTable &t) {
    t.push_back({"state list", "", "list the interfaces: id and name",
                 "Prints one line per interface: its id, a blank and its name (the key in\n"
                 "/tmp/interfaces.txt).", {},
                 "dornctl state list", 0, 0, state_list});
    // Both arguments are required, which is what lets state_set read arg(0) and arg(1) without
    // checking. The ranges 0..21 and 0..5 are plain text, while the code takes its limits from
    // DORN_IF_COUNT and DORN_IF_STATE_COUNT.
    t.push_back({"state set", "IFACE STATE [--device NAME]",
                 "record an interface state and let the LED policy act (DORN_InterfaceSetState)",
                 "  IFACE  an interface name ('dornctl state list'), any case, or its id 0..21\n"
                 "  STATE  0..5\n"
                 "\n"
                 "The state is recorded in /tmp/interfaces.txt, then the LED policy acts on it.\n"
                 "The policy drives INTERNET, VDSL1, VDSL2 and SHDAP: 0 off, 1 on (INTERNET:\n"
                 "follow the traffic of --device), 2 and 3 blink for the DSL lines, 5 blinks\n"
                 "SHDAP. Other interfaces are only recorded.\n"
                 "Exits 1 when the state could not be recorded (read back from the file), or\n"
                 "when the policy refused it or an LED write failed (the state stays recorded).",
                 {{"--device", "NAME", "INTERNET: the network device its LED follows (needed for state 1)"}},
                 "dornctl state set INTERNET 1 --device ptm0\n"
                 "dornctl state set VDSL1 2",
                 2, 2, state_set});
    t.push_back({"state get", "IFACE [--file PATH] [--json]", "print the recorded state of an interface (dorn_getIfData)",
                 "  IFACE  an interface name ('dornctl state list'), any case, or its id 0..21\n"
                 "\n"
                 "Prints the value recorded for IFACE. Exits 1 when the file is missing or\n"
                 "holds no line for IFACE.",
                 {{"--file", "PATH", "read PATH instead of /tmp/interfaces.txt"},
                  {"--json", nullptr, "one JSON object instead: {\"INTERNET\":1}"}},
                 "dornctl state get INTERNET", 1, 1, state_get});
    // Takes no positional argument: the interfaces come from the table, so a line in the file
    // under any other name is not shown.
    t.push_back({"state show", "[--file PATH] [--json]", "print every recorded state (dorn_getIfData)",
                 "Prints one IFACE=VALUE line for each interface of 'dornctl state list' that\n"
                 "has a value recorded, in the order of that list; nothing when none has.",
                 {{"--file", "PATH", "read PATH instead of /tmp/interfaces.txt"},
                  {"--json", nullptr, "one JSON object instead: {\"VDSL1\":2,...}"}},
                 "dornctl state show", 0, 0, state_show});
}

}  // namespace dornctl
