/*
 * Stamps files with a time (access and modification), as a clock once set
 * wrong leaves them on flash, and prints each one's modification time read
 * back, one a line: "PATH SECONDS", or "PATH failed" when either step fails.
 * Built with 64-bit time, so that it reaches past 2038 on 32-bit guests.
 *   stamp SECONDS PATH...
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

int main(int argc, char **argv)
{
    if (argc < 3) return 2;
    const long long t = strtoll(argv[1], NULL, 10);
    const struct timespec at[2] = {{(time_t)t, 0}, {(time_t)t, 0}};
    int rc = 0;
    for (int i = 2; i < argc; ++i) {
        struct stat st;
        if (utimensat(AT_FDCWD, argv[i], at, 0) != 0 || stat(argv[i], &st) != 0) {
            printf("%s failed\n", argv[i]);
            rc = 1;
            continue;
        }
        printf("%s %lld\n", argv[i], (long long)st.st_mtime);
    }
    return rc;
}
