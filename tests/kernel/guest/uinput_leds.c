/*
 * Makes COUNT uinput keyboards with every LED bit, so the kernel's
 * input-leds gives each of them real LED class devices, prints their
 * system names (inputN) one a line, then stays in the background holding
 * them and logging the LED events the kernel sends back:
 *     SECONDS.MICROS DEVICE_INDEX LED_CODE VALUE
 * The log stops after MAX_EVENTS lines so a blinking LED cannot fill memory.
 *   uinput_leds COUNT LOGFILE
 */
#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#define MAX_DEVS 8
#define MAX_EVENTS 20000

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: uinput_leds COUNT LOGFILE\n");
        return 2;
    }
    int count = atoi(argv[1]);
    if (count < 1 || count > MAX_DEVS) return 2;
    struct pollfd fds[MAX_DEVS];
    for (int d = 0; d < count; ++d) {
        int fd = open("/dev/uinput", O_RDWR | O_NONBLOCK);
        if (fd < 0) { perror("open /dev/uinput"); return 1; }
        if (ioctl(fd, UI_SET_EVBIT, EV_LED) < 0 || ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 ||
            ioctl(fd, UI_SET_KEYBIT, KEY_A) < 0) { perror("UI_SET"); return 1; }
        for (int led = 0; led <= LED_MAX; ++led) (void)ioctl(fd, UI_SET_LEDBIT, led);
        struct uinput_setup us;
        memset(&us, 0, sizeof us);
        us.id.bustype = BUS_VIRTUAL;
        us.id.vendor = 0x1d6b;
        us.id.product = 0x100 + d;
        snprintf(us.name, sizeof us.name, "gateway panel %d", d);
        if (ioctl(fd, UI_DEV_SETUP, &us) < 0 || ioctl(fd, UI_DEV_CREATE) < 0) { perror("UI_DEV_CREATE"); return 1; }
        char name[64] = "";
        if (ioctl(fd, UI_GET_SYSNAME(sizeof name), name) < 0) { perror("UI_GET_SYSNAME"); return 1; }
        printf("%s\n", name);
        fds[d].fd = fd;
        fds[d].events = POLLIN;
    }
    fflush(stdout);
    FILE *log = fopen(argv[2], "w");
    if (log == NULL) { perror(argv[2]); return 1; }
    setvbuf(log, NULL, _IOLBF, 0);
    if (fork() != 0) return 0;
    setsid();
    long written = 0;
    for (;;) {
        if (poll(fds, (nfds_t)count, -1) < 0) continue;
        for (int d = 0; d < count; ++d) {
            if (!(fds[d].revents & POLLIN)) continue;
            struct input_event ev;
            while (read(fds[d].fd, &ev, sizeof ev) == (ssize_t)sizeof ev) {
                if (ev.type != EV_LED || written >= MAX_EVENTS) continue;
                struct timeval tv;
                gettimeofday(&tv, NULL);
                fprintf(log, "%ld.%06ld %d %u %d\n", (long)tv.tv_sec, (long)tv.tv_usec, d, ev.code, ev.value);
                ++written;
            }
        }
    }
}
