// SPDX-License-Identifier: GPL-2.0
/*
 * A stand-in for one module of the gateway's tables. It does no work, but
 * it leans on the module loaded before it in its set (DORN_PREV) through an
 * exported symbol, as the real stack does, so the kernel itself refuses a
 * load before its predecessor and a removal while a successor holds it.
 */
#include <linux/module.h>
#include <linux/kernel.h>

#define DORN_CAT_(a, b) a##b
#define DORN_CAT(a, b) DORN_CAT_(a, b)

#ifdef DORN_PREV
extern int DORN_CAT(dorn_ping_, DORN_PREV)(void);
#endif

int DORN_CAT(dorn_ping_, DORN_SELF)(void)
{
	return 1;
}
EXPORT_SYMBOL_GPL(DORN_CAT(dorn_ping_, DORN_SELF));

static int __init stub_init(void)
{
	int depth = 1;
#ifdef DORN_PREV
	depth += DORN_CAT(dorn_ping_, DORN_PREV)();
#endif
	pr_info("dorn-stub: up %s\n", KBUILD_MODNAME);
	return depth > 0 ? 0 : -EINVAL;
}

static void __exit stub_exit(void)
{
	pr_info("dorn-stub: down %s\n", KBUILD_MODNAME);
}

module_init(stub_init);
module_exit(stub_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("gateway module stand-in");
