/*
 * Writes one value to one file the way the library writes an LED
 * attribute (open O_WRONLY|O_CREAT|O_TRUNC, one write, close) and says
 * which step failed with which errno:  "ok", "open EACCES", "write EINVAL".
 *   attrw PATH VALUE
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char *name(int e)
{
    switch (e) {
    case EACCES: return "EACCES";
    case EINVAL: return "EINVAL";
    case ENOENT: return "ENOENT";
    case EPERM: return "EPERM";
    case EBUSY: return "EBUSY";
    case ENODEV: return "ENODEV";
    default: return strerror(e);
    }
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: attrw PATH VALUE\n");
        return 2;
    }
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        printf("open %s\n", name(errno));
        return 1;
    }
    ssize_t n = write(fd, argv[2], strlen(argv[2]));
    int e = errno;
    int c = close(fd);
    if (n < 0) {
        printf("write %s\n", name(e));
        return 1;
    }
    if (c != 0) {
        printf("close %s\n", name(errno));
        return 1;
    }
    printf("ok\n");
    return 0;
}
