/* The lane's side of a power-cut cycle, built without the library:
 *   pccheck args FIRST [COUNT]        dornctl's KEY=VALUE arguments for records FIRST...,
 *                                     one line each (primarywan, first, is the record's number)
 *   pccheck expect cfg|reg SEQ        the file's bytes after record SEQ
 *   pccheck classify cfg|reg FILE ACKED INFLIGHT
 * classify prints what FILE holds: "acked" (record ACKED), "inflight"
 * (record INFLIGHT, the one whose writer failed; 0 for none), "older:J" (an
 * earlier record J: a write that was acknowledged is lost), "empty",
 * "missing" or "partial" (anything else: torn, NUL bytes, a mix). */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "record.h"

static char want[4096];

static size_t text(int reg, long seq) {
    return reg ? pc_reg_text(seq, want, sizeof want) : pc_cfg_text(seq, want, sizeof want);
}

static int same(int reg, long seq, const char *got, size_t n) {
    return seq > 0 && text(reg, seq) == n && memcmp(want, got, n) == 0;
}

static int classify(int reg, const char *path, long acked, long inflight) {
    static char got[65536];
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        puts(errno == ENOENT ? "missing" : "unreadable");
        return 0;
    }
    size_t n = 0;
    for (ssize_t r; n < sizeof got && (r = read(fd, got + n, sizeof got - n)) != 0;) {
        if (r < 0) {
            if (errno == EINTR) continue;
            puts("unreadable");
            close(fd);
            return 0;
        }
        n += (size_t)r;
    }
    close(fd);
    if (n == 0) {
        puts("empty");
        return 0;
    }
    if (same(reg, acked, got, n)) {
        puts("acked");
        return 0;
    }
    if (inflight > 0 && same(reg, inflight, got, n)) {
        puts("inflight");
        return 0;
    }
    for (long seq = acked - 1; seq >= (reg ? PC_REG_FIRST : 1); --seq) {
        if (same(reg, seq, got, n)) {
            printf("older:%ld\n", seq);
            return 0;
        }
    }
    puts("partial");
    return 0;
}

int main(int argc, char **argv) {
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "args") == 0) {
        const long first = atol(argv[2]), count = argc == 4 ? atol(argv[3]) : 1;
        for (long seq = first; seq < first + count; ++seq) {
            long v[7];
            pc_cfg_values(seq, v);
            for (int i = 0; i < 7; ++i) printf("%s%s=%ld", i ? " " : "", pc_cfg_keys[i], v[i]);
            putchar('\n');
        }
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "expect") == 0) {
        const size_t n = text(strcmp(argv[2], "reg") == 0, atol(argv[3]));
        return fwrite(want, 1, n, stdout) == n ? 0 : 1;
    }
    if (argc == 6 && strcmp(argv[1], "classify") == 0)
        return classify(strcmp(argv[2], "reg") == 0, argv[3], atol(argv[4]), atol(argv[5]));
    fprintf(stderr, "usage: pccheck args FIRST [COUNT] | expect cfg|reg SEQ | classify cfg|reg FILE ACKED INFLIGHT\n");
    return 2;
}
