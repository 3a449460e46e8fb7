/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The log of requests each of the lane's drivers keeps, read back by the
 * checks through /proc. The includer defines REQLOG_LINES and REQLOG_LINE
 * and holds `lock` around note().
 */
#ifndef DORN_REQLOG_H
#define DORN_REQLOG_H

#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/seq_file.h>

static DEFINE_MUTEX(lock);
static char log_buf[REQLOG_LINES][REQLOG_LINE];
static unsigned int log_count;  /* lines kept, at most REQLOG_LINES */

static void note(const char *fmt, ...) __printf(1, 2);
static void note(const char *fmt, ...)
{
	va_list ap;

	if (log_count >= REQLOG_LINES)
		return;  /* full: the checks clear or read it long before */
	va_start(ap, fmt);
	vsnprintf(log_buf[log_count++], REQLOG_LINE, fmt, ap);
	va_end(ap);
}

static int reqlog_show(struct seq_file *m, void *v)
{
	unsigned int i;

	mutex_lock(&lock);
	for (i = 0; i < log_count; i++)
		seq_printf(m, "%s\n", log_buf[i]);
	mutex_unlock(&lock);
	return 0;
}

static int reqlog_open(struct inode *inode, struct file *file)
{
	return single_open(file, reqlog_show, NULL);
}

#endif
