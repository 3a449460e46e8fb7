/* The library's writers as a small C program calls them, record after record
 * in one process:
 *   pcw sysset FIRST [COUNT [STEP]] SysSet with configuration records FIRST,
 *                                   FIRST+STEP, ... (STEP 0: the same record again)
 *   pcw ifdata PATH FIRST [COUNT]   dorn_setIfData(PATH, name of SEQ, SEQ)
 * Each record the library acknowledged (returned 0 for) is written to
 * standard output, one number a line, before the next call; the first
 * failure ends the run with exit status 1. */
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <sysdorn.h>

#include "record.h"

static int sysset(long seq) {
    long v[7];
    pc_cfg_values(seq, v);
    SysCfg_t cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.primarywan = (int32_t)v[0];
    cfg.secondarywan = (int32_t)v[1];
    cfg.secActivewan = (uint8_t)v[2];
    cfg.qosEnable = (uint8_t)v[3];
    cfg.ipv6Ena = (uint8_t)v[4];
    cfg.wanlteEna = (uint8_t)v[5];
    cfg.wanphy = (int32_t)v[6];
    return SysSet(&cfg);
}

/* The acknowledgement goes out unbuffered: the cut does not stop this process,
 * but a record must never be reported that the library did not acknowledge. */
static void ack(long seq) {
    char line[24];
    const int n = snprintf(line, sizeof line, "%ld\n", seq);
    while (write(1, line, (size_t)n) < 0 && errno == EINTR) {
    }
}

int main(int argc, char **argv) {
    const int reg = argc >= 4 && strcmp(argv[1], "ifdata") == 0;
    if (!reg && !(argc >= 3 && strcmp(argv[1], "sysset") == 0)) {
        fprintf(stderr, "usage: pcw sysset FIRST [COUNT [STEP]] | pcw ifdata PATH FIRST [COUNT]\n");
        return 2;
    }
    const long first = atol(argv[reg ? 3 : 2]);
    const long count = argc > (reg ? 4 : 3) ? atol(argv[reg ? 4 : 3]) : 1;
    const long step = !reg && argc > 4 ? atol(argv[4]) : 1;
    for (long i = 0, seq = first; i < count; ++i, seq += step) {
        const int rc = reg ? dorn_setIfData(argv[2], pc_reg_key(seq), (int)seq) : sysset(seq);
        if (rc != 0) {
            fprintf(stderr, "%s %ld: %d\n", reg ? "dorn_setIfData" : "SysSet", seq, rc);
            return 1;
        }
        ack(seq);
    }
    return 0;
}
