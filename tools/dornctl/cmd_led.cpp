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

// state_set compares the chosen interface with this index, because INTERNET is the one interface
// that takes --device there.
constexpr unsigned kInternet = dorn::facts::if_INTERNET;  // caIfName index of INTERNET
// state_set reads its result back from this file, and state_get uses it unless --file names
// another. The help texts and one error message repeat the path as a literal.
constexpr const char *kRegistry = dorn::facts::kRegistry;

// A trigger's type (LED_TRIGGER_*) is its index in the names.
constexpr const auto &kTriggerNames = dorn::facts::kTriggerNames;
// led_set searches the names up to LED_TRIGGER_COUNT and uses the index it finds as the trigger
// type. A table of another length would be read past its end or leave names that cannot be
// reached, so the build stops instead.
static_assert(dorn::facts::count(kTriggerNames) == LED_TRIGGER_COUNT);

// "none, timer, ...": the triggers a usage error offers.
Text trigger_list() {
    Text t;
    // The comparison is between pointers, not texts: only the first entry is equal to
    // kTriggerNames[0] in that sense, and it goes without a leading comma.
    for (const char *name : kTriggerNames) t << (name == kTriggerNames[0] ? "" : ", ") << name;
    return t;
}

// A name from `table` (any case) or an index below `count`.
std::optional<unsigned> table_index(Call &c, const char *what, const char *text, const char *const *table,
                                    unsigned count, const char *list_cmd) {
    // Names are tried before numbers, so an entry whose name starts with a digit can still be
    // found by that name.
    for (unsigned i = 0; i < count; ++i)
        if (same_name(text, table[i])) return i;
    // Only a leading digit makes the text an id. With a count of 32, "5" gives 5 and "32" is out
    // of the range 0..31, while "-1" is not taken for a number and ends as an unknown name below.
    if (text[0] >= '0' && text[0] <= '9') {
        const auto v = c.number(what, text, 0, count - 1);
        if (!v) return std::nullopt;
        return static_cast<unsigned>(*v);
    }
    c.usage("unknown %s '%s'; accepted: a name ('%s' lists them) or an id 0..%u", what, text, list_cmd,
            count - 1);
    return std::nullopt;
}

// Copies a device name into the record's 128-byte field; refuses what would not fit.
bool device_name(Call &c, const char *name, LEDAttr_cfg_t &rec) {
    // The length must stay below the field size, since the terminator needs the last byte: in 128
    // bytes, 127 characters fit and 128 do not. An empty name is refused as well.
    const size_t n = std::strlen(name);
    if (n == 0 || n >= sizeof rec.netdev.caDeviceName) {
        c.usage("--device: a network device name of 1..%zu characters is needed",
                sizeof rec.netdev.caDeviceName - 1);
        return false;
    }
    // The extra byte is the terminator. Both callers zero the record beforehand, so the rest of
    // the field stays zero.
    std::memcpy(rec.netdev.caDeviceName, name, n + 1);
    return true;
}

// Turns a comma-separated list into the LED_NETDEV_ bits, or reports a usage error and gives
// nullopt. Words must match exactly, in lower case and without blanks. A repeated word sets the
// same bit again, so rx,rx equals rx.
std::optional<uint16_t> netdev_mode(Call &c, std::string_view text) {
    uint16_t mode = 0;
    size_t pos = 0;
    // The bound includes the end of the text so that an empty last word is still seen: "link,"
    // moves pos to 5, the size, and the empty word is refused there. An empty list fails the same
    // way on the first round.
    while (pos <= text.size()) {
        const size_t comma = text.find(',', pos);
        // For "link,tx" the first comma is at 4, so the word is the 4 characters from 0; pos then
        // becomes 5, no comma follows, and npos as the length takes the rest, "tx".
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

// Which LED attribute a failed request stopped at, and why. The library names
// the attribute only in its ERROR line ("Error while opening file :PATH" or
// "... writing into file :PATH"), so the request runs with its console lines
// going to a temporary file; the errno is then asked of the attribute itself:
// an open without creating anything, or, for a refused value, the same value
// written once more.
class AttributeDiagnosis {
public:
    // Runs `request` with the library's ERROR lines captured; its status.
    template <class Request>
    int run(Request request) {
        // Both settings are globals of the library. They are kept here so that the caller's values
        // can be put back once the request has run.
        const uint16_t level = unsystem_dornLogLevel, type = unsystem_dornLogType;
        // What the caller asked to see goes on to standard error afterwards.
        show_ = (type & DORN_LOGTYPE_CONSOLE) != 0 && level >= 3;
        // Output still buffered for standard output must leave before the descriptor is switched,
        // or it would end up in the temporary file and be searched as if the library had written
        // it.
        std::fflush(stdout);
        FILE *tmp = std::tmpfile();
        // The duplicate is the way back to the real standard output after dup2 has replaced it.
        const int saved = tmp ? ::dup(STDOUT_FILENO) : -1;
        // Without a temporary file or a redirection the request still runs, only uncaptured. path_
        // then stays empty, so explain gives null and the caller falls back to its general
        // message.
        if (saved < 0 || ::dup2(::fileno(tmp), STDOUT_FILENO) < 0) {
            if (saved >= 0) ::close(saved);
            if (tmp) std::fclose(tmp);
            return request();
        }
        // The threshold is raised to at least 3, the error level, because the attribute is named
        // in an error line. A higher level chosen by the caller is kept.
        unsystem_dornLogLevel = level >= 3 ? level : 3;
        // The caller's destinations are kept only if errors were already shown. At level 2 with
        // the system log chosen, the raised threshold would otherwise send error lines there that
        // the caller had silenced; in that case the console is the sole destination.
        unsystem_dornLogType = static_cast<uint16_t>((level >= 3 ? type : 0) | DORN_LOGTYPE_CONSOLE);
        const int rc = request();
        // The library's console lines may still sit in the stdio buffer. They have to be flushed
        // while the descriptor points to the temporary file, so this comes before the dup2 that
        // restores standard output.
        std::fflush(stdout);
        unsystem_dornLogLevel = level;
        unsystem_dornLogType = type;
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // The redirected descriptor shares its file position with tmp, so after the request the
        // position is at the end of what was written and reading has to start over.
        std::rewind(tmp);
        size_t n = 0;
        while (n + 1 < sizeof log_ && std::fgets(log_ + n, static_cast<int>(sizeof log_ - n), tmp)) n += std::strlen(log_ + n);
        if (show_) std::fputs(log_, stderr);
        std::fclose(tmp);
        // Has to follow the reading loop, since it searches log_. What it leaves in path_ and
        // writing_ is all that explain works from.
        find_path();
        return rc;
    }

    // "the attribute PATH: why", or null when the log names none. `value`
    // gives the text the request wrote to an attribute (by its name).
    template <class Value>
    const char *explain(Value value) {
        // An empty path means that nothing was captured or that no usable error line was found.
        if (path_[0] == '\0') return nullptr;
        const char *attr = std::strrchr(path_, '/') + 1;
        int err = 0;
        // The open has no O_CREAT, so a missing attribute stays missing and yields ENOENT instead
        // of a new file. errno is saved in err at once, before later calls can change it.
        const int fd = ::open(path_, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            err = errno;
        } else if (writing_) {
            // Null or empty text means the value is not known to the caller. Nothing is written
            // then, and the message only names the attribute.
            const char *v = value(attr);
            const size_t len = v ? std::strlen(v) : 0;
            // This is a real second write, not a test: if the attribute accepts it now, the value
            // takes effect and err stays 0, which the message below reports as taken when tried
            // again.
            if (len > 0 && ::write(fd, v, len) < 0) err = errno;
            // An error from close counts only if the write gave none, so the first cause is the
            // one reported.
            if (::close(fd) != 0 && err == 0) err = errno;
            if (len == 0) {
                (void)std::snprintf(why_, sizeof why_, "%s could not be written", path_);
                return why_;
            }
        } else {
            ::close(fd);
        }
        // ENOENT on an open is split in two by has_dir. For /sys/class/leds/dect_led/delay_on, a
        // missing dect_led directory means the LED is not there at all; if the directory exists,
        // the selected trigger does not offer delay_on. Other errors are given with their system
        // text alone.
        const char *what = writing_ ? "refused the value" : "cannot be opened";
        if (err == 0)
            (void)std::snprintf(why_, sizeof why_, "%s %s, but took it when tried again", path_, what);
        else if (!writing_ && err == ENOENT && !has_dir())
            (void)std::snprintf(why_, sizeof why_, "%s %s: %s (this LED has no directory)", path_, what,
                                std::strerror(err));
        else if (!writing_ && err == ENOENT)
            (void)std::snprintf(why_, sizeof why_, "%s %s: %s (the selected trigger has no %s file)", path_, what,
                                std::strerror(err), attr);
        else
            (void)std::snprintf(why_, sizeof why_, "%s %s: %s", path_, what, std::strerror(err));
        // The text lives in this object, so it is valid only as long as the diagnosis is, and the
        // next call overwrites it.
        return why_;
    }

private:
    // Cuts a copy of path_ at its last slash and asks whether that directory exists; path_ itself
    // stays whole for the message.
    bool has_dir() const {
        char dir[sizeof path_];
        std::memcpy(dir, path_, sizeof dir);
        *std::strrchr(dir, '/') = '\0';
        return ::access(dir, F_OK) == 0;
    }

    // Takes the path from the log text behind one of two markers. The opening marker is looked for
    // first over the whole log, so it wins over a writing line even if that line came earlier.
    void find_path() {
        static constexpr const char *kMarks[] = {"Error while opening file :", "Error while writing into file :"};
        for (int i = 0; i < 2; ++i) {
            const char *at = std::strstr(log_, kMarks[i]);
            if (at == nullptr) continue;
            at += std::strlen(kMarks[i]);
            // The path ends at the line break, and blanks before it are dropped: a line ending in
            // "delay_on " gives a path ending in delay_on. The open in explain needs the exact
            // name.
            size_t n = std::strcspn(at, "\n");
            while (n > 0 && at[n - 1] == ' ') --n;
            // A path that is empty or too long for path_ is passed over, not cut short, since a
            // shortened path would name another file.
            if (n == 0 || n >= sizeof path_ || std::strchr(at, '/') == nullptr) continue;
            std::memcpy(path_, at, n);
            path_[n] = '\0';
            // Index 1 is the writing marker. The flag decides whether explain writes the value
            // again or merely opens the file.
            writing_ = i == 1;
            return;
        }
    }

    // Holds at most 8191 characters of log; the reading loop stops when it is full, and an error
    // line beyond that is not found.
    char log_[8192] = {};
    char path_[256] = {};
    char why_[384] = {};
    bool writing_ = false;
    bool show_ = false;
};

// The text a request wrote to one attribute, as the library formats it.
struct RequestValues {
    // The pointer and the reference below are borrowed: the record must outlive this object, which
    // holds in led_set because both are used before it returns.
    const char *trigger;
    unsigned type;
    const LEDAttr_cfg_t &rec;
    // Backs the texts that are formatted on demand. A returned pointer may point in here, so it is
    // good until the next call on the same object; explain uses it before it returns.
    char buf[128] = {};

    const char *operator()(const char *attr) {
        auto number = [this](long v) {
            (void)std::snprintf(buf, sizeof buf, "%ld", v);
            return buf;
        };
        // The trigger file is common to all types, so it is answered before the type decides which
        // part of the record applies.
        if (std::strcmp(attr, "trigger") == 0) return trigger;
        // The type picks the same part of rec that led_set filled for it: timer, netdev, or
        // generic for the remaining triggers.
        if (type == LED_TRIGGER_TIMER) {
            if (std::strcmp(attr, "brightness") == 0) return number(rec.timer.nBrightness);
            if (std::strcmp(attr, "delay_on") == 0) return number(rec.timer.nDelayOn);
            if (std::strcmp(attr, "delay_off") == 0) return number(rec.timer.nDelayOff);
        } else if (type == LED_TRIGGER_NETDEV) {
            const unsigned mode = rec.netdev.unMode;
            if (std::strcmp(attr, "brightness") == 0) return number(rec.netdev.nBrightness);
            if (std::strcmp(attr, "interval") == 0) return number(rec.netdev.nInterval);
            if (std::strcmp(attr, "device_name") == 0) return rec.netdev.caDeviceName;
            // The mode is answered in two forms, as one file per flag holding 1 or 0, and as a
            // single mode file with words. For link and tx these are "1", "0", "1" and "link tx "
            // with its closing blank.
            if (std::strcmp(attr, "link") == 0) return (mode & LED_NETDEV_LINK) ? "1" : "0";
            if (std::strcmp(attr, "rx") == 0) return (mode & LED_NETDEV_RX) ? "1" : "0";
            if (std::strcmp(attr, "tx") == 0) return (mode & LED_NETDEV_TX) ? "1" : "0";
            if (std::strcmp(attr, "mode") == 0) {
                (void)std::snprintf(buf, sizeof buf, "%s%s%s", (mode & LED_NETDEV_LINK) ? "link " : "",
                                    (mode & LED_NETDEV_RX) ? "rx " : "", (mode & LED_NETDEV_TX) ? "tx " : "");
                return buf;
            }
        } else if (std::strcmp(attr, "brightness") == 0) {
            return number(rec.generic.nBrightness);
        }
        // An attribute that is not known here gives null, and explain then names the file without
        // writing to it.
        return nullptr;
    }
};

int led_list(Call &c) {
    // The printed number is the index in caLedPath, the same one that table_index accepts as an id
    // in led_set.
    for (unsigned i = 0; i < DORN_LED_COUNT; ++i) std::fprintf(c.out(), "%u %s\n", i, caLedPath[i]);
    return kOk;
}

// All options are checked before the library is called, so a usage error leaves the LED as it was.
// The record is then filled for the chosen trigger and handed over in one request.
int led_set(Call &c) {
    const auto id = table_index(c, "LED", c.arg(0), caLedPath, DORN_LED_COUNT, "dornctl led list");
    if (!id) return kUsage;
    unsigned type = 0;
    while (type < LED_TRIGGER_COUNT && std::strcmp(c.arg(1), kTriggerNames[type]) != 0) ++type;
    // Reaching the count means that no name matched. Trigger names are compared exactly, unlike
    // LED names, so "Timer" is refused.
    if (type == LED_TRIGGER_COUNT)
        return c.usage("unknown trigger '%s'; accepted: %s", c.arg(1), trigger_list().c_str());

    const bool timer = type == LED_TRIGGER_TIMER;
    const bool netdev = type == LED_TRIGGER_NETDEV;
    // Options of another trigger are refused instead of dropped, so that a value the user typed is
    // not silently without effect.
    for (const char *o : {"--delay-on", "--delay-off"})
        if (c.has(o) && !timer) return c.usage("%s applies to the timer trigger only", o);
    for (const char *o : {"--mode", "--interval", "--device"})
        if (c.has(o) && !netdev) return c.usage("%s applies to the netdev trigger only", o);

    // The fallback equals the lower bound, -1, which stands for leaving the brightness alone. The
    // range up to 255 also fits the 16-bit field it is cast to.
    const auto brightness = c.number_opt("--brightness", -1, 255, -1);
    if (!brightness) return kUsage;

    LEDAttr_cfg_t rec;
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
        // Without --mode all three flags are requested, by running the default text through the
        // same parser.
        const auto mode = netdev_mode(c, mode_text ? mode_text : "link,rx,tx");
        if (!mode) return kUsage;
        // The range check matters because the trigger would ignore a value outside it; 4 is
        // refused here, 5 and 10000 pass.
        const auto interval = c.number_opt("--interval", kMinInterval, kMaxInterval, 100);
        if (!interval) return kUsage;
        rec.netdev.unMode = *mode;
        rec.netdev.nBrightness = static_cast<int16_t>(*brightness);
        rec.netdev.nInterval = static_cast<int32_t>(*interval);
    } else {
        rec.generic.nBrightness = static_cast<int16_t>(*brightness);
    }
    AttributeDiagnosis diag;
    const int rc = diag.run([&] { return DORN_LEDSetAttribute(*id, type, &rec); });
    if (rc == 0) return kOk;
    // The specific reason is tried first; the line below covers the case in which no attribute
    // could be found in the log.
    if (const char *why = diag.explain(RequestValues{kTriggerNames[type], type, rec})) return c.failed(rc, why);
    return c.failed(rc, (Text() << "an attribute of /sys/class/leds/" << caLedPath[*id] << " could not be written").c_str());
}

int state_list(Call &c) {
    for (unsigned i = 0; i < DORN_IF_COUNT; ++i) std::fprintf(c.out(), "%u %s\n", i, caIfName[i]);
    return kOk;
}

// Success takes two things: the registry must hold the new state when it is read back, and the LED
// policy must have answered 0. A missing record is reported first, whatever the policy said.
int state_set(Call &c) {
    const auto id = table_index(c, "interface", c.arg(0), caIfName, DORN_IF_COUNT, "dornctl state list");
    if (!id) return kUsage;
    const auto state = c.number("STATE", c.arg(1), 0, DORN_IF_STATE_COUNT - 1);
    if (!state) return kUsage;
    LEDAttr_cfg_t rec;
    std::memset(&rec, 0, sizeof rec);
    // Stays null unless --device was given, so the library can tell a call without a device from
    // one with a record.
    LEDAttr_cfg_t *record = nullptr;
    if (const char *dev = c.value("--device")) {
        if (*id != kInternet) return c.usage("--device applies to INTERNET only");
        if (!device_name(c, dev, rec)) return kUsage;
        record = &rec;
    } else if (*id == kInternet && *state == 1) {
        return c.usage("INTERNET state 1 needs --device NAME (the network device the internet LED follows)");
    }
    AttributeDiagnosis diag;
    const int rc = diag.run([&] { return DORN_InterfaceSetState(*id, static_cast<unsigned>(*state), record); });
    // The call answers with the LED policy's status alone, which is 0 for most
    // interfaces even when the registry could not be written: read it back.
    const char *got = dorn_getIfData(kRegistry, caIfName[*id]);
    char want[24];
    (void)std::snprintf(want, sizeof want, "%d", static_cast<int>(*state));
    const std::string_view value = got ? got : "";
    // The value read back may end in a line break, which is allowed for: with state 2, both "2"
    // and "2\n" count as recorded, while "12" does not.
    if (!got || (value != want && !(ends_with(value, "\n") && slice(value, 0, value.size() - 1) == want))) {
        std::fprintf(stderr, "%s: failed, %s=%s could not be recorded in %s (LED policy status %d)\n", c.name(),
                     caIfName[*id], want, kRegistry, rc);
        return kFailed;
    }
    // From here on the state is known to be recorded, so the remaining messages speak only of the
    // LED policy.
    if (rc == 0) return kOk;
    // The policy's own values are not ours to repeat: an open is asked, a write only named.
    if (const char *why = diag.explain([](const char *) -> const char * { return nullptr; })) {
        char hint[512];
        (void)std::snprintf(hint, sizeof hint, "the state was recorded in %s; the LED policy's request failed: %s",
                            kRegistry, why);
        return c.failed(rc, hint);
    }
    return c.failed(rc, "the state was recorded in /tmp/interfaces.txt; the LED policy refused it");
}

int state_get(Call &c) {
    const auto id = table_index(c, "interface", c.arg(0), caIfName, DORN_IF_COUNT, "dornctl state list");
    if (!id) return kUsage;
    const char *file = c.value("--file");
    const char *path = file ? file : kRegistry;
    // An empty --file is a usage error; it does not fall back to the registry as a missing option
    // does.
    if (file && !*file) return c.usage("--file needs a path");
    const char *v = dorn_getIfData(path, caIfName[*id]);
    if (!v) {
        std::fprintf(stderr, "%s: no value for %s in %s (the file is missing or has no %s line)\n",
                     c.name(), caIfName[*id], path, caIfName[*id]);
        return kFailed;
    }
    std::string_view value = v;
    // One closing line break is dropped because the print adds its own; a value of "1\n" would
    // otherwise be followed by an empty line.
    if (ends_with(value, "\n")) value = slice(value, 0, value.size() - 1);
    std::fprintf(c.out(), "%.*s\n", static_cast<int>(value.size()), value.data());
    return kOk;
}

}  // namespace

void add_led_commands(CommandTable &t) {
    t.push_back({"led list", "", "list the LEDs: id and name",
                 "Prints one line per LED: its id, a blank and its name under /sys/class/leds/.", {},
                 "dornctl led list", 0, 0, led_list});
    // led_set reads its first two arguments without counting them, so the 2, 2 at the end must
    // stay in step with it. The id range and trigger names in the text are typed by hand and do
    // not follow the tables.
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
}

void add_state_commands(CommandTable &t) {
    t.push_back({"state list", "", "list the interfaces: id and name",
                 "Prints one line per interface: its id, a blank and its name (the key in\n"
                 "/tmp/interfaces.txt).", {},
                 "dornctl state list", 0, 0, state_list});
    // The id range 0..21 and the states 0..5 are plain text here, while state_set checks against
    // DORN_IF_COUNT and DORN_IF_STATE_COUNT; a change of those constants has to be repeated in
    // this text.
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
    t.push_back({"state get", "IFACE [--file PATH]", "print the recorded state of an interface (dorn_getIfData)",
                 "  IFACE  an interface name ('dornctl state list'), any case, or its id 0..21\n"
                 "\n"
                 "Prints the value recorded for IFACE. Exits 1 when the file is missing or\n"
                 "holds no line for IFACE.",
                 {{"--file", "PATH", "read PATH instead of /tmp/interfaces.txt"}},
                 "dornctl state get INTERNET", 1, 1, state_get});
}

}  // namespace dornctl
