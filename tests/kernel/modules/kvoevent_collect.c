// SPDX-License-Identifier: GPL-2.0
/*
 * The processor event counter device: character major 350, minor 0 (the
 * library makes /dev/kvoevent itself), one request. The record is 152
 * bytes whatever the request number's size field says; the reader clears
 * it and fills only the two input words. /proc/kvoevent logs each request.
 * Request number and layout are the lane's own copy, on purpose.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/uaccess.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/mutex.h>
#include <linux/string.h>

#define KVO_MAJOR 350
#define KVO_CMD_GET_COUNTERS 0x40055e00u
#define KVO_RECORD 152
#define REQLOG_LINES 64
#define REQLOG_LINE 120

u64 kvostat_value(unsigned int group, unsigned int set, unsigned int i, u32 param);

#include "reqlog.h"

static long kvo_ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
	u8 r[KVO_RECORD];
	u32 param, platform;
	unsigned int g, s, i;
	long rc = 0;

	if (cmd != KVO_CMD_GET_COUNTERS)
		return -ENOTTY;
	if (copy_from_user(r, (void __user *)arg, sizeof(r)))
		return -EFAULT;
	memcpy(&param, r, 4);
	memcpy(&platform, r + 4, 4);
	if (memchr_inv(r + 8, 0, sizeof(r) - 8))
		rc = -EINVAL;  /* the counters must arrive cleared */
	mutex_lock(&lock);
	note("GET_COUNTERS size=152 param=%u platform=%u -> %ld", param, platform, rc);
	mutex_unlock(&lock);
	if (rc)
		return rc;
	for (g = 0; g < 3; g++)
		for (s = 1; s <= 3; s++)
			for (i = 0; i < 2; i++) {
				u64 v = kvostat_value(g, s, i, param);

				memcpy(r + 8 + 48 * g + 16 * (s - 1) + 8 * i, &v, 8);
			}
	return copy_to_user((void __user *)arg, r, sizeof(r)) ? -EFAULT : 0;
}

static const struct file_operations kvo_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = kvo_ioctl,
	.llseek = noop_llseek,
};

static const struct proc_ops log_ops = {
	.proc_open = reqlog_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

static int __init kvo_init(void)
{
	int rc = register_chrdev(KVO_MAJOR, "kvoevent", &kvo_fops);

	if (rc < 0)
		return rc;
	if (!proc_create("kvoevent", 0444, NULL, &log_ops)) {
		unregister_chrdev(KVO_MAJOR, "kvoevent");
		return -ENOMEM;
	}
	pr_info("dorn-stub: up %s\n", KBUILD_MODNAME);
	return 0;
}

static void __exit kvo_exit(void)
{
	remove_proc_entry("kvoevent", NULL);
	unregister_chrdev(KVO_MAJOR, "kvoevent");
	pr_info("dorn-stub: down %s\n", KBUILD_MODNAME);
}

module_init(kvo_init);
module_exit(kvo_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("processor event counter device for the gateway test lane");
