// SPDX-License-Identifier: GPL-2.0
/*
 * Character devices that stand in for the GPIO register devices of a
 * Raspberry Pi (/dev/gpiomem, on the Pi 5 /dev/gpiomem0 and its siblings) in
 * the service test: each is a misc device of the given name, so that udev
 * sees it appear as the real one and applies the package's rule, and the
 * service's device list can be tried on it. Opening one succeeds; it reads
 * as empty and takes any write. It maps no registers.
 *
 *   modprobe tcs_test_gpiomem names=gpiomem,gpiomem0,gpiomem4
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/moduleparam.h>

#define TCS_GPIOMEM_MAX 8

static char *names[TCS_GPIOMEM_MAX];
static int name_count;
module_param_array(names, charp, &name_count, 0444);
MODULE_PARM_DESC(names, "device names, comma separated (at most 8)");

static ssize_t tcs_gpiomem_read(struct file *file, char __user *buf, size_t len, loff_t *pos)
{
	return 0;
}

static ssize_t tcs_gpiomem_write(struct file *file, const char __user *buf, size_t len, loff_t *pos)
{
	return len;
}

static const struct file_operations tcs_gpiomem_fops = {
	.owner = THIS_MODULE,
	.read = tcs_gpiomem_read,
	.write = tcs_gpiomem_write,
	.llseek = noop_llseek,
};

static struct miscdevice devices[TCS_GPIOMEM_MAX];
static int registered;

static void tcs_gpiomem_remove_all(void)
{
	while (registered > 0)
		misc_deregister(&devices[--registered]);
}

static int __init tcs_gpiomem_init(void)
{
	int i, err;

	for (i = 0; i < name_count; i++) {
		devices[i].minor = MISC_DYNAMIC_MINOR;
		devices[i].name = names[i];
		devices[i].fops = &tcs_gpiomem_fops;
		err = misc_register(&devices[i]);
		if (err) {
			pr_err("tcs_test_gpiomem: cannot register %s: %d\n", names[i], err);
			tcs_gpiomem_remove_all();
			return err;
		}
		registered++;
	}
	return 0;
}

static void __exit tcs_gpiomem_exit(void)
{
	tcs_gpiomem_remove_all();
}

module_init(tcs_gpiomem_init);
module_exit(tcs_gpiomem_exit);
MODULE_DESCRIPTION("Test stand-ins for the Raspberry Pi's GPIO register devices");
MODULE_LICENSE("GPL");
