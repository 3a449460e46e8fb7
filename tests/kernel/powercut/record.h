/* The records the power-cut lane writes and the exact bytes each one leaves
 * in its file. The lane keeps its own copy of the two file formats (seven
 * key=value lines in a fixed order; name=value lines in the order the names
 * were first set) on purpose: it checks the library against them, not
 * against the library's own tables. */
#ifndef PC_RECORD_H
#define PC_RECORD_H

#include <stdio.h>
#include <string.h>

static const char *const pc_cfg_keys[7] = {
    "primarywan", "secondarywan", "secActivewan", "qosEnable", "ipv6Ena", "wanlteEna", "wanphy",
};

/* Record `seq` of the configuration: every key differs from record seq-1's
 * (the four switch bytes step by 1, 3, 5 and 7 modulo 256), and no two
 * records are alike (primarywan is seq). */
static inline void pc_cfg_values(long seq, long v[7]) {
    v[0] = seq;
    v[1] = -(seq * 3 + 1);
    v[2] = seq % 256;
    v[3] = (seq * 3 + 1) % 256;
    v[4] = (seq * 5 + 2) % 256;
    v[5] = (seq * 7 + 3) % 256;
    v[6] = seq * 11 - 1000;
}

/* The configuration file after record `seq` was written. */
static inline size_t pc_cfg_text(long seq, char *buf, size_t cap) {
    long v[7];
    size_t n = 0;
    pc_cfg_values(seq, v);
    for (int i = 0; i < 7 && n < cap; ++i) n += (size_t)snprintf(buf + n, cap - n, "%s=%ld\n", pc_cfg_keys[i], v[i]);
    return n < cap ? n : cap;
}

/* The registry file: record `seq` sets name seq % 8 to seq. The lane starts
 * it with records 1 to 8, so from record 8 on it holds all eight names, in
 * the order 1..7, 0 in which they were first set. */
#define PC_REG_FIRST 8
static const char *const pc_reg_keys[8] = {
    "WPS", "LAN", "WIFI2G", "WIFI5G", "DSL1", "VOIP1", "INTERNET", "POWER",
};

static inline const char *pc_reg_key(long seq) { return pc_reg_keys[seq % 8]; }

static inline size_t pc_reg_text(long seq, char *buf, size_t cap) {
    size_t n = 0;
    for (int k = 1; k <= 8 && n < cap; ++k) {
        const int i = k % 8;
        const long last = seq - ((seq - i) % 8 + 8) % 8; /* the latest record <= seq that set name i */
        n += (size_t)snprintf(buf + n, cap - n, "%s=%ld\n", pc_reg_keys[i], last);
    }
    return n < cap ? n : cap;
}

#endif
