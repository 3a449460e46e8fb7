// The keys of the configuration file and the SysCfg_t field each one holds,
// written once: the library's configuration file, dornctl and the fuzzers
// read them here. A key is spelled as its field.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "api.h"

#pragma GCC visibility push(hidden)

namespace dorn::facts {

struct ConfigKey {
    enum Kind : uint8_t {
        kInt,     // int32_t
        kSwitch,  // uint8_t, read back as 0 or 1
    };
    const char *name;
    size_t offset;
    Kind kind;
    unsigned bit;  // its SYSCFG_FIELD_* bit for SysUpdate
};

// In file order, which is also the order of the bits.
#define DORN_CONFIG_KEY(field, kind, bit) {#field, offsetof(SysCfg_t, field), ConfigKey::kind, bit}
inline constexpr ConfigKey kConfigKeys[] = {
    DORN_CONFIG_KEY(primarywan, kInt, SYSCFG_FIELD_PRIMARYWAN),
    DORN_CONFIG_KEY(secondarywan, kInt, SYSCFG_FIELD_SECONDARYWAN),
    DORN_CONFIG_KEY(secActivewan, kSwitch, SYSCFG_FIELD_SECACTIVEWAN),
    DORN_CONFIG_KEY(qosEnable, kSwitch, SYSCFG_FIELD_QOSENABLE),
    DORN_CONFIG_KEY(ipv6Ena, kSwitch, SYSCFG_FIELD_IPV6ENA),
    DORN_CONFIG_KEY(wanlteEna, kSwitch, SYSCFG_FIELD_WANLTEENA),
    DORN_CONFIG_KEY(wanphy, kInt, SYSCFG_FIELD_WANPHY),
};
#undef DORN_CONFIG_KEY

constexpr bool config_keys_ok() {
    unsigned all = 0;
    for (size_t i = 0; i < sizeof kConfigKeys / sizeof kConfigKeys[0]; ++i) {
        if (kConfigKeys[i].bit != 1u << i) return false;
        all |= kConfigKeys[i].bit;
    }
    return all == SYSCFG_FIELDS_ALL;
}
static_assert(config_keys_ok(), "the keys out of the order of their SYSCFG_FIELD_* bits");

// The value of `key`'s field in `cfg`.
inline int field_value(const SysCfg_t &cfg, const ConfigKey &key) {
    const unsigned char *field = reinterpret_cast<const unsigned char *>(&cfg) + key.offset;
    if (key.kind == ConfigKey::kSwitch) return *field;
    int32_t wide;
    memcpy(&wide, field, sizeof wide);
    return wide;
}

// `value` stored in `key`'s field as it is (a switch keeps its low byte).
inline void set_field(SysCfg_t &cfg, const ConfigKey &key, int value) {
    unsigned char *field = reinterpret_cast<unsigned char *>(&cfg) + key.offset;
    if (key.kind == ConfigKey::kSwitch) {
        *field = static_cast<unsigned char>(value);
    } else {
        const int32_t wide = value;
        memcpy(field, &wide, sizeof wide);
    }
}

}  // namespace dorn::facts

#pragma GCC visibility pop
