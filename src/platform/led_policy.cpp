// What the front-panel LEDs show for an interface state: one LED request per
// known interface and state, taken from the table below.
#include <cstdint>

#include "../led/leds.h"
#include "backend.h"
#include "gateway_facts.h"
#include "log.h"

namespace dorn::backend {
namespace {

// Turns an interface id and a state into one request to leds::apply. set_interface handles the
// internet interface first, because its on state fills a netdev record that may be the caller's;
// other pairs are looked up in kRules, and request() builds a fresh record from the pattern found.
// A pair that misses the table ends in kRefusals with -1 or, for an interface not listed there, in
// a log line and 0. Nothing is kept between calls.
constexpr const char *kOp = "Varnok_SetInterface";

struct Pattern {
    unsigned int trigger;
    int16_t brightness;
    int32_t delayOn;   // timer patterns only
    int32_t delayOff;
};

constexpr Pattern kOff{LED_TRIGGER_NONE, 0, 0, 0};
constexpr Pattern kOn{LED_TRIGGER_DEFAULT, 255, 0, 0};
// On and off times are equal: 250 + 250 makes a full cycle of 500, twice the 250 of kBlinkFast.
constexpr Pattern kBlinkSlow{LED_TRIGGER_TIMER, 255, 250, 250};
constexpr Pattern kBlinkFast{LED_TRIGGER_TIMER, 255, 125, 125};

constexpr unsigned int kVdsl1 = DORN_IF_VDSL1, kVdsl2 = DORN_IF_VDSL2, kInternet = DORN_IF_INTERNET, kShdap = DORN_IF_SHDAP;
constexpr unsigned int kLedBroadband = DORN_LED_BROADBAND_LED, kLedBroadband1 = DORN_LED_BROADBAND_LED1,
                       kLedInternet = DORN_LED_INTERNET_LED, kLedDect = DORN_LED_DECT_LED;

struct Rule {
    unsigned int ifId;
    unsigned int state;
    unsigned int led;
    Pattern pattern;
};

// Each pair occurs once, so row order does not matter. kShdap has no row for the two VDSL blink
// states; it blinks under a state of its own.
constexpr Rule kRules[] = {
    {kVdsl1, DORN_IF_STATE_OFF, kLedBroadband, kOff},          {kVdsl1, DORN_IF_STATE_ON, kLedBroadband, kOn},
    {kVdsl1, DORN_IF_STATE_BLINK, kLedBroadband, kBlinkSlow},  {kVdsl1, DORN_IF_STATE_BLINK_FAST, kLedBroadband, kBlinkFast},
    {kVdsl2, DORN_IF_STATE_OFF, kLedBroadband1, kOff},         {kVdsl2, DORN_IF_STATE_ON, kLedBroadband1, kOn},
    {kVdsl2, DORN_IF_STATE_BLINK, kLedBroadband1, kBlinkSlow}, {kVdsl2, DORN_IF_STATE_BLINK_FAST, kLedBroadband1, kBlinkFast},
    {kShdap, DORN_IF_STATE_OFF, kLedDect, kOff},               {kShdap, DORN_IF_STATE_ON, kLedDect, kOn},
    {kShdap, DORN_IF_STATE_SHDAP_BLINK, kLedDect, kBlinkSlow},
};

// Interfaces with an LED refuse the states missing from the table.
struct Refusal {
    unsigned int ifId;
    const char *name;
};
// An interface given rows in kRules needs an entry here too, or its unlisted states would fall
// through to the final return 0.
constexpr Refusal kRefusals[] = {{kVdsl1, "VDSL"}, {kVdsl2, "VDSL"}, {kShdap, "SHDAP"}};

// A record of the policy's own that sets only what the trigger type reads.
int request(unsigned int led, const Pattern &p) {
    LEDAttr_cfg_t rec{};
    if (p.trigger == LED_TRIGGER_TIMER) {
        rec.timer.nBrightness = p.brightness;
        rec.timer.nDelayOn = p.delayOn;
        rec.timer.nDelayOff = p.delayOff;
    } else {
        rec.generic.nBrightness = p.brightness;
    }
    return leds::apply(led, p.trigger, &rec);
}

// The internet LED follows the traffic of the device the caller names.
int internet_on(LEDAttr_cfg_t *record) {
    LEDAttr_cfg_t own{};
    // A caller's record is changed in place: mode, brightness and interval are overwritten, the
    // other fields go on as passed. Null falls back to a zeroed record, which names no device.
    LEDAttr_cfg_t *rec = record != nullptr ? record : &own;
    rec->netdev.unMode = LED_NETDEV_LINK | LED_NETDEV_RX | LED_NETDEV_TX;
    rec->netdev.nBrightness = 100;
    rec->netdev.nInterval = 100;
    DORN_LOG_AS(kOp, kInfo, "Turning Internet LED ON ...\n");
    DORN_LOG_AS(kOp, kDebug, "nBrightness:%d nInterval:%d unMode:%u\n", rec->netdev.nBrightness,
                rec->netdev.nInterval, static_cast<unsigned int>(rec->netdev.unMode));
    return leds::apply(kLedInternet, LED_TRIGGER_NETDEV, rec);
}

}  // namespace

int set_interface(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record) {
    if (ifId == kInternet) {
        // No state is refused here: any value other than DORN_IF_STATE_ON, the blink states
        // included, switches the LED off.
        if (state == DORN_IF_STATE_ON) return internet_on(record);
        DORN_LOG_AS(kOp, kInfo, "Turning Internet LED OFF ...\n");
        return request(kLedInternet, kOff);
    }
    for (const Rule &r : kRules) {
        if (r.ifId == ifId && r.state == state) return request(r.led, r.pattern);
    }
    for (const Refusal &r : kRefusals) {
        if (r.ifId == ifId) {
            DORN_LOG_AS(kOp, kInfo, "Invalid State for %s\n", r.name);
            return -1;
        }
    }
    DORN_LOG_AS(kOp, kInfo, "Invalid Interface %d state %d for Varnok \n", static_cast<int>(ifId),
                static_cast<int>(state));
    return 0;
}

}  // namespace dorn::backend

int Varnok_SetInterface(unsigned int ifId, unsigned int state, LEDAttr_cfg_t *record) {
    return dorn::backend::set_interface(ifId, state, record);
}
