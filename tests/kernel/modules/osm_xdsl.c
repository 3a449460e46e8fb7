// SPDX-License-Identifier: GPL-2.0
/*
 * The DSL driver's control file /proc/driver/osm_xdsl/tc_switch. It takes
 * "load MODE N" with MODE ptm or atm, or "load N" (the shell drops an empty
 * mode word), refuses anything else with EINVAL, and reads back one line
 * per request it got: the mode it switched to, or "refused" and the text.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/uaccess.h>
#include <linux/mutex.h>
#include <linux/string.h>

#define REQLOG_LINES 64
#define REQLOG_LINE 96

#include "reqlog.h"

static struct proc_dir_entry *dir;

static void tc_note(const char *mode, unsigned int line, const char *refused)
{
	mutex_lock(&lock);
	if (refused)
		note("refused [%s]0", refused);
	else
		note("load %s line %u", mode, line);
	mutex_unlock(&lock);
}

static ssize_t tc_write(struct file *file, const char __user *ubuf, size_t n, loff_t *pos)
{
	char buf[64], mode[8];
	unsigned int line;
	int end;

	if (n >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, n))
		return -EFAULT;
	buf[n] = '\0';
	if (n > 0 && buf[n - 1] == '\n')
		buf[n - 1] = '\0';
	end = 0;
	if (sscanf(buf, "load %7s %u%n", mode, &line, &end) == 2 && buf[end] == '\0' &&
	    (strcmp(mode, "ptm") == 0 || strcmp(mode, "atm") == 0)) {
		tc_note(mode, line, NULL);
		return n;
	}
	end = 0;
	if (sscanf(buf, "load %u%n", &line, &end) == 1 && buf[end] == '\0') {
		tc_note("-", line, NULL);
		return n;
	}
	tc_note(NULL, 0, buf);
	return -EINVAL;
}

static const struct proc_ops tc_ops = {
	.proc_open = reqlog_open,
	.proc_read = seq_read,
	.proc_write = tc_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

static int __init xdsl_init(void)
{
	dir = proc_mkdir("driver/osm_xdsl", NULL);
	if (!dir)
		return -ENOMEM;
	if (!proc_create("tc_switch", 0644, dir, &tc_ops)) {
		proc_remove(dir);
		return -ENOMEM;
	}
	pr_info("dorn-stub: up %s\n", KBUILD_MODNAME);
	return 0;
}

static void __exit xdsl_exit(void)
{
	proc_remove(dir);
	pr_info("dorn-stub: down %s\n", KBUILD_MODNAME);
}

module_init(xdsl_init);
module_exit(xdsl_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("DSL driver control file for the gateway test lane");
