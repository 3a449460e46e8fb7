// LED triggers: one request record becomes a trigger and its parameters,
// written attribute by attribute in the order the LED class needs them
// (the trigger first, since it creates the trigger's own attribute files).
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "api.h"
#include "log.h"

namespace {

using Writer = int (*)(unsigned int ledId, const char *trigger, const LEDAttr_cfg_t *record);

struct Trigger {
    const char *text;  // written to "trigger"
    Writer write;
    const char *word;  // names the type in the dispatcher's failure message
};

constexpr Trigger kTriggers[] = {
    {"none", LED_TriggerGeneric, "None"},
    {"timer", [](unsigned int id, const char *, const LEDAttr_cfg_t *r) { return LED_TriggerTimer(id, r); }, "Timer"},
    {"netdev", [](unsigned int id, const char *, const LEDAttr_cfg_t *r) { return LED_TriggerNetDev(id, r); }, "NetDev"},
    {"nand-disk", LED_TriggerGeneric, "NANDDisk"},
    {"heartbeat", LED_TriggerGeneric, "Heartbeat"},
    {"default-on", LED_TriggerGeneric, "Default"},
};
static_assert(sizeof kTriggers / sizeof kTriggers[0] == LED_TRIGGER_DEFAULT + 1);

// The working storage of one writer call: the LED's directory, the attribute
// being written and its value text.
class LedFiles {
public:
    // False (after logging on behalf of `caller`) when the LED id is unknown.
    bool open(const char *caller, unsigned int ledId) {
        if (LED_GetInfo(ledId, dir_) == 0) return true;
        DORN_LOG_AS(caller, dorn::kErr, " LED_GetInfo failed \n");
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
    bool put(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        (void)vsnprintf(value_, sizeof value_, fmt, ap);
        va_end(ap);
        return LED_SetAttribute(path_, value_) == 0;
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

    char dir_[256] = {};
    char path_[256] = {};
    char value_[128] = {};
};

// The brightness step the three writers share once its path is selected;
// -1 leaves the brightness as it is.
bool put_brightness(LedFiles &led, const char *caller, int brightness) {
    if (brightness == -1) return true;
    if (!led.put("%d", brightness)) {
        DORN_LOG_AS(caller, dorn::kErr, " Setting Brightness value failed for LED: %s to %d \n", led.dir(), brightness);
        return false;
    }
    DORN_LOG_AS(caller, dorn::kDebug, " Setting Brightness value for LED: %s to %d \n", led.dir(), brightness);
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

int LED_TriggerTimer(unsigned int ledId, const LEDAttr_cfg_t *record) {
    LedFiles led;
    if (record == nullptr || !led.open(__func__, ledId)) return -1;
    const auto &t = record->timer;

    led.select("/trigger");
    DORN_LOG(dorn::kDebug, " LED path = %s\n", led.path());
    if (!led.put("%s", kTriggers[LED_TRIGGER_TIMER].text)) return -1;
    DORN_LOG(dorn::kDebug, " Setting Trigger type as timer for LED: %s \n", led.dir());

    led.select("/brightness");
    if (t.nBrightness < -1 || t.nBrightness > 255) {
        DORN_LOG(dorn::kErr, "Brightness = %d is not valid.\n", t.nBrightness);
        return -1;
    }
    if (!put_brightness(led, __func__, t.nBrightness)) return -1;

    led.select("/delay_on");
    DORN_LOG(dorn::kDebug, "LED path = %s\n", led.path());
    if (t.nDelayOn >= 0) {
        if (!led.put("%d", t.nDelayOn)) {
            DORN_LOG(dorn::kErr, "Setting delay_on value for LED: %s to %d failed.\n", led.dir(), t.nDelayOn);
            return -1;
        }
        DORN_LOG(dorn::kDebug, "Setting delay_on value for LED: %s to %d .\n", led.dir(), t.nDelayOn);
    }

    led.select("/delay_off");
    DORN_LOG(dorn::kDebug, "LED path = %s\n", led.path());
    if (t.nDelayOff < 0) return 0;
    if (!led.put("%d", t.nDelayOff)) {
        DORN_LOG(dorn::kErr, "Setting Delay_Off value for LED: %s to %d failed..\n", led.dir(), t.nDelayOff);
        return -1;
    }
    DORN_LOG(dorn::kDebug, "Setting Delay_Off value for LED: %s to %d .\n", led.dir(), t.nDelayOff);
    return 0;
}

int LED_TriggerNetDev(unsigned int ledId, const LEDAttr_cfg_t *record) {
    LedFiles led;
    if (record == nullptr || !led.open(__func__, ledId)) return -1;
    const auto &n = record->netdev;

    led.select("/trigger");
    DORN_LOG(dorn::kDebug, " LED path = %s\n", led.path());
    if (!led.put("%s", kTriggers[LED_TRIGGER_NETDEV].text)) {
        DORN_LOG(dorn::kErr, " Setting Trigger type as netdev failed for LED: %s \n", led.dir());
        return -1;
    }
    DORN_LOG(dorn::kDebug, " Setting Trigger type as netdev for LED: %s \n", led.dir());

    led.select("/mode");
    DORN_LOG(dorn::kDebug, " LED path = %s\n", led.path());
    if (n.unMode == 8) {
        DORN_LOG(dorn::kErr, "Trigger Mode = %d is not valid.\n", n.unMode);
        return -1;
    }
    if (!put_mode(led, n.unMode)) {
        DORN_LOG(dorn::kErr, " Setting mode failed for the LED: %s to %d \n", led.dir(), n.unMode);
        return -1;
    }
    DORN_LOG(dorn::kDebug, " Setting mode for the LED: %s to %d \n", led.dir(), n.unMode);

    led.select("/brightness");
    DORN_LOG(dorn::kDebug, " LED path = %s\n", led.path());
    if (!put_brightness(led, __func__, n.nBrightness)) return -1;

    led.select("/interval");
    DORN_LOG(dorn::kDebug, " LED path = %s\n", led.path());
    if (n.nInterval == -1) {
        DORN_LOG(dorn::kErr, "Interval = %d is not valid.\n", n.nInterval);
        return -1;
    }
    if (!led.put("%d", n.nInterval)) {
        DORN_LOG(dorn::kErr, " Setting Interval value failed for LED: %s to %d \n", led.dir(), n.nInterval);
        return -1;
    }
    DORN_LOG(dorn::kDebug, " Setting Interval value for LED: %s to %d \n", led.dir(), n.nInterval);

    led.select("/device_name");
    DORN_LOG(dorn::kDebug, " LED path = %s\n", led.path());
    // The record's name need not be terminated within its 128 bytes.
    if (!led.put("%.127s", n.caDeviceName)) {
        DORN_LOG(dorn::kErr, " Setting device name failed for LED: %s to %s \n", led.dir(), led.value());
        return -1;
    }
    DORN_LOG(dorn::kDebug, " Setting device name for LED: %s to %s \n", led.dir(), led.value());
    return 0;
}

int LED_TriggerGeneric(unsigned int ledId, const char *trigger, const LEDAttr_cfg_t *record) {
    LedFiles led;
    if (record == nullptr || trigger == nullptr || !led.open(__func__, ledId)) return -1;

    led.select("/trigger");
    if (!led.put("%s", trigger)) {
        DORN_LOG(dorn::kErr, " Setting Trigger type as %s failed for LED: %s \n", trigger, led.dir());
        return -1;
    }
    DORN_LOG(dorn::kDebug, " Setting Trigger type as %s for LED: %s \n", trigger, led.dir());

    led.select("/brightness");
    DORN_LOG(dorn::kDebug, " LED path = %s\n", led.path());
    return put_brightness(led, __func__, record->generic.nBrightness) ? 0 : -1;
}

int DORN_LEDSetAttribute(unsigned int ledId, unsigned int triggerType, const LEDAttr_cfg_t *record) {
    DORN_LOG(dorn::kDebug, " Enter to Set LED Attribute \n");
    if (triggerType >= sizeof kTriggers / sizeof kTriggers[0]) {
        DORN_LOG(dorn::kErr, "Invalid Trigger Type\n");
        return -1;
    }
    const Trigger &t = kTriggers[triggerType];
    const int rc = t.write(ledId, t.text, record);
    if (rc == -1) DORN_LOG(dorn::kErr, " Failed to set LED attributes for trigger type %s \n", t.word);
    return rc;
}
