/* The self-test's writer: rewrites the configuration file in place
 * (truncate, write, fsync), the unsafe way, so the lane can show that its
 * classifier catches what a power cut does to that. Records FIRST...,
 * acknowledged on standard output as pcw does.
 *   inplace FILE FIRST [COUNT] */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "record.h"

static int rewrite(const char *path, long seq) {
    char buf[1024];
    const size_t n = pc_cfg_text(seq, buf, sizeof buf);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -1;
    for (size_t done = 0; done < n;) {
        const ssize_t w = write(fd, buf + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            close(fd);
            return -1;
        }
        done += (size_t)w;
    }
    if (fsync(fd) != 0) {
        close(fd);
        return -1;
    }
    return close(fd);
}

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const long first = atol(argv[2]);
    const long count = argc > 3 ? atol(argv[3]) : 1;
    for (long seq = first; seq < first + count; ++seq) {
        if (rewrite(argv[1], seq) != 0) {
            fprintf(stderr, "inplace %ld: %s\n", seq, strerror(errno));
            return 1;
        }
        char line[24];
        const int len = snprintf(line, sizeof line, "%ld\n", seq);
        while (write(1, line, (size_t)len) < 0 && errno == EINTR) {
        }
    }
    return 0;
}
