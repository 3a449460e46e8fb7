// SPDX-License-Identifier: GPL-2.0
/*
 * A fake offload engine: /dev/qel_ofl answers the engine's eleven requests.
 * Every request's record is copied in with the size the engine fixes for
 * it (not the size field of the number, which is the target's encoding),
 * checked against the record's rules, and logged; /proc/qel_ofl reads the
 * log back ("clear" written to it empties it). The request numbers, record
 * sizes and layouts here are the lane's own copy of the engine's, kept apart
 * from the library's on purpose. Words are decoded in the kernel's byte
 * order, so on the big-endian guest the records are checked big-endian.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/fs.h>
#include <linux/uaccess.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/mutex.h>
#include <linux/netdevice.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <net/net_namespace.h>

#define CMD_INIT             0x88407000u
#define CMD_EXIT             0x20007001u
#define CMD_ENABLE           0x800c7002u
#define CMD_ADD_LAN_IF       0x80407010u
#define CMD_ADD_WAN_IF       0x80407011u
#define CMD_DEL_LAN_IF       0x80407012u
#define CMD_DEL_WAN_IF       0x80407013u
#define CMD_ADD_VLAN_RANGE   0x40087024u
#define CMD_SET_BRIDGE_ACCEL 0x80087028u
#define CMD_GET_MAX_ENTRIES  0x40547053u
#define CMD_GET_PORTID       0x40187054u

// INIT refuses a session count above these ceilings, and GET_MAX_ENTRIES reports the same four, so
// a caller that sizes its INIT from the answer stays in range.
#define MAX_LAN 4096
#define MAX_WAN 2048
#define MAX_MCAST 512
#define MAX_BR 1024

// Both must be defined before reqlog.h is included, which sizes its static log array from them:
// 256 lines of 200 bytes, terminator included.
#define REQLOG_LINES 256
#define REQLOG_LINE 200
#define MAX_IFS 32

#include "reqlog.h"

// Engine state shared by the requests and guarded by `lock`, which ofl_ioctl() holds around
// handle(). A slot is free when its name starts with NUL; its attached_wan entry means something
// only while the slot is taken.
static bool engine_up;
static char attached[MAX_IFS][IFNAMSIZ];
static bool attached_wan[MAX_IFS];

static bool zero(const u8 *p, size_t n)
{
	return memchr_inv(p, 0, n) == NULL;
}

/* A name field: NUL-terminated inside its 16 bytes, nothing but zeros after. */
static bool name_ok(const char *f, bool may_be_empty)
{
	// A full 16 bytes without a NUL gives n == IFNAMSIZ and is refused. For "eth1" n is 4, so the
	// remaining 12 bytes, terminator included, must be zero; leftovers of a longer name fail here.
	size_t n = strnlen(f, IFNAMSIZ);

	if (n == IFNAMSIZ || (n == 0 && !may_be_empty))
		return false;
	return zero((const u8 *)f + n, IFNAMSIZ - n);
}

static int find_attached(const char *name)
{
	int i;

	for (i = 0; i < MAX_IFS; i++)
		if (attached[i][0] && strcmp(attached[i], name) == 0)
			return i;
	return -1;
}

static bool netdev_exists(const char *name)
{
	// The lookup covers the initial network namespace only and takes a reference on the device.
	// Without the dev_put() the device could never finish unregistering.
	struct net_device *dev = dev_get_by_name(&init_net, name);

	if (!dev)
		return false;
	dev_put(dev);
	return true;
}

static const char *ifreq_name(u32 cmd)
{
	switch (cmd) {
	case CMD_ADD_LAN_IF: return "ADD_LAN_IF";
	case CMD_ADD_WAN_IF: return "ADD_WAN_IF";
	case CMD_DEL_LAN_IF: return "DEL_LAN_IF";
	default: return "DEL_WAN_IF";
	}
}

/* OFLIfInfo_t: name 0..15, nWanFlag 16, zero 20..39, bLanFlag 40, zero 41..43, name2 44..59, zero 60..63. */
static int do_if(u32 cmd, u8 *r)
{
	bool add = cmd == CMD_ADD_LAN_IF || cmd == CMD_ADD_WAN_IF;
	bool wan = cmd == CMD_ADD_WAN_IF || cmd == CMD_DEL_WAN_IF;
	s32 wan_flag;
	char *name = (char *)r, *name2 = (char *)r + 44;
	int i;

	memcpy(&wan_flag, r + 16, 4);
	// The record's form is judged before any state, so a malformed record gets EINVAL even while
	// the engine is down. A LAN flag written as a big-endian 32-bit word puts its 1 in byte 43 and
	// fails the zero check on 41..43.
	if (!name_ok(name, false) || !zero(r + 20, 20) || !zero(r + 41, 3) || !zero(r + 60, 4))
		return -EINVAL;
	// Only ADD_WAN_IF carries a WAN flag of 1; DEL_WAN_IF must send 0. The LAN flag byte is 1 for
	// both LAN requests and 0 for both WAN ones.
	if (wan_flag != (cmd == CMD_ADD_WAN_IF ? 1 : 0) || r[40] != (wan ? 0 : 1))
		return -EINVAL;
	// An add may name a second interface or leave the field empty; a delete must leave it all
	// zero, so deleting "eth1" with "br0" as second name is EINVAL.
	if (add ? !name_ok(name2, true) : !zero(r + 44, 16))
		return -EINVAL;
	if (!engine_up)
		return -EPERM;
	i = find_attached(name);
	if (add) {
		if (!netdev_exists(name))
			return -ENODEV;
		if (i >= 0)
			return -EEXIST;
		for (i = 0; i < MAX_IFS && attached[i][0]; i++)
			;
		if (i == MAX_IFS)
			return -ENOSPC;
		strscpy(attached[i], name, IFNAMSIZ);
		attached_wan[i] = wan;
		return 0;
	}
	// A delete must come from the side that added the name: a LAN delete of a WAN interface is
	// ENOENT. The device itself is not looked up, so one that has since vanished can still be
	// detached.
	if (i < 0 || attached_wan[i] != wan)
		return -ENOENT;
	attached[i][0] = '\0';
	return 0;
}

// Sets how many bytes ofl_ioctl() allocates and copies, so it must cover the highest offset
// handle() touches for that request. 0 marks an unknown request.
static size_t record_size(u32 cmd)
{
	switch (cmd) {
	case CMD_INIT: return 2112;
	case CMD_EXIT: return 64;
	case CMD_ENABLE: return 12;
	case CMD_ADD_LAN_IF: case CMD_ADD_WAN_IF: case CMD_DEL_LAN_IF: case CMD_DEL_WAN_IF: return 64;
	case CMD_ADD_VLAN_RANGE: return 8;
	case CMD_SET_BRIDGE_ACCEL: return 8;
	case CMD_GET_MAX_ENTRIES: return 84;
	case CMD_GET_PORTID: return 24;
	default: return 0;
	}
}

static s32 word(const u8 *r, size_t off)
{
	s32 v;

	// memcpy avoids an unaligned access and keeps the kernel's byte order. A count of 1 sent in
	// the other order reads as 16777216, which INIT refuses as over its maximum.
	memcpy(&v, r + off, 4);
	return v;
}

static int handle(u32 cmd, u8 *r, bool *write_back)
{
	s32 a, b, c;

	*write_back = false;
	switch (cmd) {
	case CMD_GET_MAX_ENTRIES: {
		s32 v[4] = { MAX_LAN, MAX_WAN, MAX_MCAST, MAX_BR };

		/* The bytes the engine does not define carry a pattern, never zeros. */
		memset(r, 0x5a, 84);
		// Words 0, 4, 16 and 20 are the defined ones; bytes 8..15 and 24..83 keep the pattern. The
		// engine need not be up for this request.
		memcpy(r + 0, &v[0], 4);
		memcpy(r + 4, &v[1], 4);
		memcpy(r + 16, &v[2], 4);
		memcpy(r + 20, &v[3], 4);
		*write_back = true;
		note("GET_MAX_ENTRIES size=84 lan=%d wan=%d mcast=%d br=%d", v[0], v[1], v[2], v[3]);
		return 0;
	}
	case CMD_INIT: {
		u32 fa = (u32)word(r, 0), fb = (u32)word(r, 4);

		// Logged before the checks, so a refused record shows up too. minhits (2088) and mib
		// (2108) are logged but not checked.
		note("INIT size=2112 flagsA=0x%08x flagsB=0x%08x lan=%d wan=%d mcast=%d br=%d minhits=%d mtu=%d mib=%u",
		     fa, fb, word(r, 2072), word(r, 2076), word(r, 2080), word(r, 2084), word(r, 2088),
		     word(r, 2100), r[2108]);
		if (fa != fb || (fa != 0 && fa != 0xc0000000u) || !zero(r + 8, 2064) || !zero(r + 2092, 8) ||
		    !zero(r + 2104, 4) || !zero(r + 2109, 3))
			return -EINVAL;
		if (word(r, 2072) < 0 || word(r, 2072) > MAX_LAN || word(r, 2076) < 0 || word(r, 2076) > MAX_WAN ||
		    word(r, 2080) < 0 || word(r, 2080) > MAX_MCAST || word(r, 2084) < 0 || word(r, 2084) > MAX_BR ||
		    word(r, 2100) < 68 || word(r, 2100) > 65535)
			return -EINVAL;
		engine_up = true;
		return 0;
	}
	case CMD_EXIT:
		note("EXIT size=64 zero=%d", zero(r, 64));
		if (!zero(r, 64))
			return -EINVAL;
		if (!engine_up)
			return -EPERM;
		engine_up = false;
		// Clearing the names frees every slot; attached_wan can stay stale because an add sets it
		// again.
		memset(attached, 0, sizeof(attached));
		return 0;
	case CMD_ENABLE:
		a = word(r, 0); b = word(r, 4); c = word(r, 8);
		note("ENABLE size=12 lan=%d wan=%d flags=%d", a, b, c);
		if ((a != 0 && a != 1) || (b != 0 && b != 1))
			return -EINVAL;
		return engine_up ? 0 : -EPERM;
	case CMD_ADD_VLAN_RANGE:
		a = word(r, 0); b = word(r, 4);
		note("ADD_VLAN_RANGE size=8 start=%d end=%d", a, b);
		// A single id (start equal to end) passes; 0 to 4096 fails on its start already.
		if (a < 1 || a > b || b > 4095)
			return -EINVAL;
		return engine_up ? 0 : -EPERM;
	case CMD_SET_BRIDGE_ACCEL:
		a = word(r, 0); b = word(r, 4);
		note("SET_BRIDGE_ACCEL size=8 enable=%d flags=%d", a, b);
		if ((a != 0 && a != 1) || b != 0)
			return -EINVAL;
		return engine_up ? 0 : -EPERM;
	case CMD_ADD_LAN_IF: case CMD_ADD_WAN_IF: case CMD_DEL_LAN_IF: case CMD_DEL_WAN_IF: {
		// One byte longer than the field, since the name is printed before name_ok() has shown it
		// to be terminated.
		char n1[IFNAMSIZ + 1], n2[IFNAMSIZ + 1];

		memcpy(n1, r, IFNAMSIZ); n1[IFNAMSIZ] = '\0';
		memcpy(n2, r + 44, IFNAMSIZ); n2[IFNAMSIZ] = '\0';
		note("%s size=64 name=%s wanflag=%d lanflag=%u name2=%s", ifreq_name(cmd), n1, word(r, 16), r[40], n2);
		return do_if(cmd, r);
	}
	case CMD_GET_PORTID: {
		char n[IFNAMSIZ + 1];
		struct net_device *dev;
		s32 id;

		memcpy(n, r, IFNAMSIZ); n[IFNAMSIZ] = '\0';
		note("GET_PORTID size=24 name=%s", n);
		if (!zero(r + 20, 4))
			return -EINVAL;
		/* The port id is the kernel's interface index of the named device. */
		dev = dev_get_by_name(&init_net, n);
		if (!dev)
			return -ENODEV;
		id = dev->ifindex;
		dev_put(dev);
		memcpy(r + 16, &id, 4);
		*write_back = true;
		return 0;
	}
	default:
		note("UNKNOWN 0x%08x", cmd);
		return -ENOTTY;
	}
}

static long ofl_ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
	size_t size = record_size(cmd);
	bool write_back;
	u8 *r;
	long rc;

	// Held from here to the end, so the engine state changes one request at a time and the result
	// appended below lands on this request's own line.
	mutex_lock(&lock);
	if (size == 0) {
		note("UNKNOWN 0x%08x -> %d", cmd, -ENOTTY);
		mutex_unlock(&lock);
		return -ENOTTY;
	}
	r = kzalloc(size, GFP_KERNEL);
	if (!r) {
		mutex_unlock(&lock);
		return -ENOMEM;
	}
	if (copy_from_user(r, (void __user *)arg, size)) {
		note("FAULT 0x%08x size=%zu", cmd, size);
		rc = -EFAULT;
		goto out;
	}
	rc = handle(cmd, r, &write_back);
	// Only a successful query copies its record back; after an error the caller's buffer is
	// untouched.
	if (rc == 0 && write_back && copy_to_user((void __user *)arg, r, size))
		rc = -EFAULT;
	if (log_count > 0 && log_count <= REQLOG_LINES) {
		size_t len = strlen(log_buf[log_count - 1]);

		snprintf(log_buf[log_count - 1] + len, REQLOG_LINE - len, " -> %ld", rc);
	}
out:
	kfree(r);
	mutex_unlock(&lock);
	return rc;
}

static const struct file_operations ofl_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = ofl_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice ofl_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "qel_ofl",
	.fops = &ofl_fops,
	.mode = 0666,
};

static ssize_t log_write(struct file *file, const char __user *buf, size_t n, loff_t *pos)
{
	char word[8] = "";

	// At most 7 bytes are copied into the zeroed 8, so the text stays terminated. Only the first
	// five characters are compared, which lets the newline from echo through.
	if (copy_from_user(word, buf, min(n, sizeof(word) - 1)))
		return -EFAULT;
	if (strncmp(word, "clear", 5) != 0)
		return -EINVAL;
	mutex_lock(&lock);
	log_count = 0;
	mutex_unlock(&lock);
	return n;
}

static const struct proc_ops log_ops = {
	.proc_open = reqlog_open,
	.proc_read = seq_read,
	.proc_write = log_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

// Follows the dorn_ping_ naming of stub.c: a stub built with ofl_api as its DORN_PREV links to
// this symbol, so the kernel refuses to unload this module while that stub is loaded.
int dorn_ping_ofl_api(void)
{
	return 1;
}
EXPORT_SYMBOL_GPL(dorn_ping_ofl_api);

static int __init ofl_init(void)
{
	int rc;

	if (!proc_create("qel_ofl", 0644, NULL, &log_ops))
		return -ENOMEM;
	// The log entry exists before the device can take requests; if registration fails it is
	// removed again, so a failed load leaves nothing behind.
	rc = misc_register(&ofl_dev);
	if (rc) {
		remove_proc_entry("qel_ofl", NULL);
		return rc;
	}
	pr_info("dorn-stub: up %s\n", KBUILD_MODNAME);
	return 0;
}

static void __exit ofl_exit(void)
{
	// Reverse of ofl_init(): the device goes first, then its log.
	misc_deregister(&ofl_dev);
	remove_proc_entry("qel_ofl", NULL);
	pr_info("dorn-stub: down %s\n", KBUILD_MODNAME);
}

module_init(ofl_init);
module_exit(ofl_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("fake offload engine for the gateway test lane");
