// LED triggers: one request record becomes a trigger and its parameters,
// written attribute by attribute in the order the LED class needs them
// (the trigger first, since it creates the trigger's own attribute files).
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "gateway_facts.h"
#include "leds.h"
#include "log.h"

namespace dorn::leds {
namespace {

using Writer = int (*)(unsigned int ledId, const char *trigger, const LEDAttr_cfg_t *record);

// In the order of the trigger types (LED_TRIGGER_*), as facts::kTriggerNames,
// which gives the name written to "trigger".
struct Trigger {
    Writer write;
    const char *word;  // names the type in the dispatcher's failure message
};

constexpr Trigger kTriggers[] = {
    {generic, "None"},
    {[](unsigned int id, const char *, const LEDAttr_cfg_t *r) { return timer(id, r); }, "Timer"},
    {[](unsigned int id, const char *, const LEDAttr_cfg_t *r) { return netdev(id, r); }, "NetDev"},
    {generic, "NANDDisk"},
    {generic, "Heartbeat"},
    {generic, "Default"},
};
static_assert(facts::count(kTriggers) == LED_TRIGGER_COUNT, "a writer for every trigger type");

// The netdev trigger's one refused mode: the bit above LED_NETDEV_TX, alone.
constexpr unsigned kNetdevModeRefused = 8;

// The working storage of one writer call: the LED's directory, the attribute
// being written and its value text.
class LedFiles {
public:
    // False (after logging on behalf of `caller`) when the LED id is unknown.
    bool open(const char *caller, unsigned int ledId) {
        if (path_of(ledId, dir_) == 0) return true;
        DORN_LOG_AS(caller, kErr, " LED_GetInfo failed \n");
        return false;
    }
    const char *dir() const { return dir_; }
    const char *path() const { return path_; }
    const char *value() const { return value_; }
    // Whether the LED has the attribute file `suffix` (the trigger's files
    // come and go with the trigger).
    bool has(const char *suffix) const {
        char path[sizeof path_];
        return attribute(path, suffix) && access(path, F_OK) == 0;
    }

    // Selects the attribute the next put() writes.
    void select(const char *suffix) { (void)attribute(path_, suffix); }
    // The same, with the line most steps log for it, on behalf of `caller`.
    void select_logged(const char *caller, const char *suffix) {
        select(suffix);
        DORN_LOG_AS(caller, kDebug, " LED path = %s\n", path_);
    }
    bool put(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        (void)vsnprintf(value_, sizeof value_, fmt, ap);
        va_end(ap);
        return set_attribute(path_, value_) == 0;
    }

private:
    // The path of attribute `suffix` in `out`; a path that does not fit is
    // left empty, so a write fails rather than reaching another file.
    bool attribute(char (&out)[256], const char *suffix) const {
        const int n = snprintf(out, sizeof out, "%s%s", dir_, suffix);
        if (n >= 0 && static_cast<size_t>(n) < sizeof out) return true;
        out[0] = '\0';
        return false;
    }

    // Each is written before it is read: open() fills dir_, select() path_, put() value_.
    char dir_[DORN_LED_PATH_SIZE];
    char path_[256];
    char value_[128];
};

// The brightness step the three writers share once its path is selected;
// -1 leaves the brightness as it is.
bool put_brightness(LedFiles &led, const char *caller, int brightness) {
    if (brightness == -1) return true;
    if (!led.put("%d", brightness)) {
        DORN_LOG_AS(caller, kErr, " Setting Brightness value failed for LED: %s to %d \n", led.dir(), brightness);
        return false;
    }
    DORN_LOG_AS(caller, kDebug, " Setting Brightness value for LED: %s to %d \n", led.dir(), brightness);
    return true;
}

// The netdev mode, once "/mode" is selected. The gateway's trigger takes the
// bits as words in `mode`; the mainline trigger has no `mode` but a file per
// bit. Without any bit the empty text is written (and fails) either way.
bool put_mode(LedFiles &led, unsigned mode) {
    const bool link = (mode & LED_NETDEV_LINK) != 0, rx = (mode & LED_NETDEV_RX) != 0, tx = (mode & LED_NETDEV_TX) != 0;
    if ((link || rx || tx) && !led.has("/mode") && led.has("/link")) {
        const struct {
            const char *suffix;
            bool on;
        } bits[] = {{"/link", link}, {"/rx", rx}, {"/tx", tx}};
        for (const auto &b : bits) {
            led.select(b.suffix);
            if (!led.put("%d", b.on ? 1 : 0)) return false;
        }
        return true;
    }
    return led.put("%s%s%s", link ? "link " : "", rx ? "rx " : "", tx ? "tx " : "");
}

}  // namespace

int timer(unsigned int ledId, const LEDAttr_cfg_t *record) {
    constexpr const char *op = "LED_TriggerTimer";
    LedFiles led;
    if (record == nullptr || !led.open(op, ledId)) return -1;
    const auto &t = record->timer;

    led.select_logged(op, "/trigger");
    if (!led.put("%s", facts::kTriggerNames[LED_TRIGGER_TIMER])) return -1;
    DORN_LOG_AS(op, kDebug, " Setting Trigger type as timer for LED: %s \n", led.dir());

    led.select("/brightness");
    if (t.nBrightness < -1 || t.nBrightness > 255) {
        DORN_LOG_AS(op, kErr, "Brightness = %d is not valid.\n", t.nBrightness);
        return -1;
    }
    if (!put_brightness(led, op, t.nBrightness)) return -1;

    led.select("/delay_on");
    DORN_LOG_AS(op, kDebug, "LED path = %s\n", led.path());
    if (t.nDelayOn >= 0) {
        if (!led.put("%d", t.nDelayOn)) {
            DORN_LOG_AS(op, kErr, "Setting delay_on value for LED: %s to %d failed.\n", led.dir(), t.nDelayOn);
            return -1;
        }
        DORN_LOG_AS(op, kDebug, "Setting delay_on value for LED: %s to %d .\n", led.dir(), t.nDelayOn);
    }

    led.select("/delay_off");
    DORN_LOG_AS(op, kDebug, "LED path = %s\n", led.path());
    if (t.nDelayOff < 0) return 0;
    if (!led.put("%d", t.nDelayOff)) {
        DORN_LOG_AS(op, kErr, "Setting Delay_Off value for LED: %s to %d failed..\n", led.dir(), t.nDelayOff);
        return -1;
    }
    DORN_LOG_AS(op, kDebug, "Setting Delay_Off value for LED: %s to %d .\n", led.dir(), t.nDelayOff);
    return 0;
}

int netdev(unsigned int ledId, const LEDAttr_cfg_t *record) {
    constexpr const char *op = "LED_TriggerNetDev";
    LedFiles led;
    if (record == nullptr || !led.open(op, ledId)) return -1;
    const auto &n = record->netdev;

    led.select_logged(op, "/trigger");
    if (!led.put("%s", facts::kTriggerNames[LED_TRIGGER_NETDEV])) {
        DORN_LOG_AS(op, kErr, " Setting Trigger type as netdev failed for LED: %s \n", led.dir());
        return -1;
    }
    DORN_LOG_AS(op, kDebug, " Setting Trigger type as netdev for LED: %s \n", led.dir());

    led.select_logged(op, "/mode");
    if (n.unMode == kNetdevModeRefused) {
        DORN_LOG_AS(op, kErr, "Trigger Mode = %d is not valid.\n", n.unMode);
        return -1;
    }
    if (!put_mode(led, n.unMode)) {
        DORN_LOG_AS(op, kErr, " Setting mode failed for the LED: %s to %d \n", led.dir(), n.unMode);
        return -1;
    }
    DORN_LOG_AS(op, kDebug, " Setting mode for the LED: %s to %d \n", led.dir(), n.unMode);

    led.select_logged(op, "/brightness");
    if (!put_brightness(led, op, n.nBrightness)) return -1;

    led.select_logged(op, "/interval");
    if (n.nInterval == -1) {
        DORN_LOG_AS(op, kErr, "Interval = %d is not valid.\n", n.nInterval);
        return -1;
    }
    if (!led.put("%d", n.nInterval)) {
        DORN_LOG_AS(op, kErr, " Setting Interval value failed for LED: %s to %d \n", led.dir(), n.nInterval);
        return -1;
    }
    DORN_LOG_AS(op, kDebug, " Setting Interval value for LED: %s to %d \n", led.dir(), n.nInterval);

    led.select_logged(op, "/device_name");
    // The record's name need not be terminated within its 128 bytes.
    if (!led.put("%.127s", n.caDeviceName)) {
        DORN_LOG_AS(op, kErr, " Setting device name failed for LED: %s to %s \n", led.dir(), led.value());
        return -1;
    }
    DORN_LOG_AS(op, kDebug, " Setting device name for LED: %s to %s \n", led.dir(), led.value());
    return 0;
}

int generic(unsigned int ledId, const char *trigger, const LEDAttr_cfg_t *record) {
    constexpr const char *op = "LED_TriggerGeneric";
    LedFiles led;
    if (record == nullptr || trigger == nullptr || !led.open(op, ledId)) return -1;

    led.select("/trigger");
    if (!led.put("%s", trigger)) {
        DORN_LOG_AS(op, kErr, " Setting Trigger type as %s failed for LED: %s \n", trigger, led.dir());
        return -1;
    }
    DORN_LOG_AS(op, kDebug, " Setting Trigger type as %s for LED: %s \n", trigger, led.dir());

    led.select_logged(op, "/brightness");
    return put_brightness(led, op, record->generic.nBrightness) ? 0 : -1;
}

int apply(unsigned int ledId, unsigned int triggerType, const LEDAttr_cfg_t *record) {
    constexpr const char *op = "DORN_LEDSetAttribute";
    DORN_LOG_AS(op, kDebug, " Enter to Set LED Attribute \n");
    if (triggerType >= LED_TRIGGER_COUNT) {
        DORN_LOG_AS(op, kErr, "Invalid Trigger Type\n");
        return -1;
    }
    const Trigger &t = kTriggers[triggerType];
    const int rc = t.write(ledId, facts::kTriggerNames[triggerType], record);
    if (rc == -1) DORN_LOG_AS(op, kErr, " Failed to set LED attributes for trigger type %s \n", t.word);
    return rc;
}

}  // namespace dorn::leds

int LED_TriggerTimer(unsigned int ledId, const LEDAttr_cfg_t *record) { return dorn::leds::timer(ledId, record); }

int LED_TriggerNetDev(unsigned int ledId, const LEDAttr_cfg_t *record) { return dorn::leds::netdev(ledId, record); }

int LED_TriggerGeneric(unsigned int ledId, const char *trigger, const LEDAttr_cfg_t *record) {
    return dorn::leds::generic(ledId, trigger, record);
}

int DORN_LEDSetAttribute(unsigned int ledId, unsigned int triggerType, const LEDAttr_cfg_t *record) {
    return dorn::leds::apply(ledId, triggerType, record);
}
