// SPDX-License-Identifier: GPL-2.0
/*
 * The counter source of the processor statistics: counters are made up,
 * but predictable, so a reader can tell which one it got. Counter i of
 * set s in group g is reported at its record offset; the value is that
 * offset times 1000 plus the caller's parameter word.
 */
#include <linux/module.h>
#include <linux/kernel.h>

u64 kvostat_value(unsigned int group, unsigned int set, unsigned int i, u32 param)
{
	unsigned int off = 8 + 48 * group + 16 * (set - 1) + 8 * i;

	return (u64)off * 1000 + param;
}
EXPORT_SYMBOL_GPL(kvostat_value);

static int __init kvostat_init(void)
{
	pr_info("dorn-stub: up %s\n", KBUILD_MODNAME);
	return 0;
}

static void __exit kvostat_exit(void)
{
	pr_info("dorn-stub: down %s\n", KBUILD_MODNAME);
}

module_init(kvostat_init);
module_exit(kvostat_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("processor event counter source for the gateway test lane");
