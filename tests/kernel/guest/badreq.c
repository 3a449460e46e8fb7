/*
 * Sends the fake drivers records the library must never send, one fault
 * each, and prints one line per case: its name and the errno the driver
 * answered ("ok" when it accepted). Shows that the drivers' rules bite, so
 * the lane's clean runs of the library mean something.
 *   badreq
 */
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "drivers.h"

static const char *err_name(int e)
{
    switch (e) {
    case 0: return "ok";
    case EINVAL: return "EINVAL";
    case ENOTTY: return "ENOTTY";
    case EPERM: return "EPERM";
    case ENODEV: return "ENODEV";
    case EFAULT: return "EFAULT";
    default: return strerror(e);
    }
}

static uint32_t bswap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

static void send(int fd, const char *label, unsigned long req, void *rec)
{
    int rc = ioctl(fd, req, rec);
    printf("%s %s\n", label, err_name(rc < 0 ? errno : 0));
}

int main(void)
{
    int fd = open(DORN_OFL_DEVICE, O_RDWR);
    if (fd < 0) {
        perror(DORN_OFL_DEVICE);
        return 1;
    }
    OFLInitInfo_t init;
    memset(&init, 0, sizeof init);
    init.nLanSessions = 1; init.nWanSessions = 1; init.nMcastSessions = 1; init.nBrSessions = 1;
    init.nMtu = 1500;
    send(fd, "init-good", OFL_CMD_INIT, &init);
    init.aReserved0[100] = 1;
    send(fd, "init-reserved-byte", OFL_CMD_INIT, &init);
    init.aReserved0[100] = 0;
    init.nFlagsA = 0xC0000000u;
    send(fd, "init-flags-differ", OFL_CMD_INIT, &init);
    init.nFlagsB = 0xC0000000u;
    init.nLanSessions = 5000;
    send(fd, "init-over-max", OFL_CMD_INIT, &init);

    /* A good record in the other byte order: the driver decodes the kernel's. */
    OFLInitInfo_t swapped;
    memset(&swapped, 0, sizeof swapped);
    swapped.nLanSessions = (int32_t)bswap32(1); swapped.nWanSessions = (int32_t)bswap32(1);
    swapped.nMcastSessions = (int32_t)bswap32(1); swapped.nBrSessions = (int32_t)bswap32(1);
    swapped.nMtu = (int32_t)bswap32(1500);
    send(fd, "init-words-byte-swapped", OFL_CMD_INIT, &swapped);

    OFLIfInfo_t ifi;
    memset(&ifi, 0, sizeof ifi);
    strcpy(ifi.caIntfName, "eth1");
    /* The flag byte written as the big-endian target's 32-bit word: the 1
       lands in byte 43, not 40 (on either guest). */
    uint32_t word = htobe32(1);
    memcpy(&ifi.bLanFlag, &word, sizeof word);
    send(fd, "lan-flag-as-32-bit-word", OFL_CMD_ADD_LAN_IF, &ifi);
    memset(&ifi, 0, sizeof ifi);
    memset(ifi.caIntfName, 'x', sizeof ifi.caIntfName);
    ifi.bLanFlag = 1;
    send(fd, "name-not-terminated", OFL_CMD_ADD_LAN_IF, &ifi);
    memset(&ifi, 0, sizeof ifi);
    strcpy(ifi.caIntfName, "eth1");
    ifi.bLanFlag = 1;
    strcpy(ifi.caIntfName2, "br0");
    send(fd, "delete-with-second-name", OFL_CMD_DEL_LAN_IF, &ifi);

    OFLVlanRange_t v = {0, 4096};
    send(fd, "vlan-range-0-4096", OFL_CMD_ADD_VLAN_RANGE, &v);
    OFLBridgeAccel_t b = {1, 1};
    send(fd, "bridge-flags-1", OFL_CMD_SET_BRIDGE_ACCEL, &b);
    unsigned char exitbuf[OFL_EXIT_BUF_SIZE];
    memset(exitbuf, 0, sizeof exitbuf);
    exitbuf[63] = 1;
    send(fd, "exit-buffer-not-zero", OFL_CMD_EXIT, exitbuf);
    send(fd, "unknown-request", 0x40047099u, exitbuf);
    send(fd, "init-record-unmapped", OFL_CMD_INIT, (void *)16);
    exitbuf[63] = 0;
    send(fd, "exit-good", OFL_CMD_EXIT, exitbuf);
    close(fd);

    fd = open(DORN_KVO_DEVICE, O_RDWR);
    if (fd < 0) {
        perror(DORN_KVO_DEVICE);
        return 1;
    }
    KVOCounters_t k;
    memset(&k, 0, sizeof k);
    k.aullCounters[17] = 1;
    send(fd, "counters-not-cleared", KVO_CMD_GET_COUNTERS, &k);
    send(fd, "counter-unknown-request", 0x40055e01u, &k);
    close(fd);
    return 0;
}
