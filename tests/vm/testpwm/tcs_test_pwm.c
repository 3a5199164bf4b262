// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only PWM chip for the VM tests of the monitor.
 *
 * Registers a PWM chip of TTP_NPWM channels under the platform device
 * tcs-test-pwm, so that it shows up as /sys/class/pwm/pwmchipN like a board's
 * PWM. It drives nothing: it keeps the state it was given and records every
 * state applied to any of its channels, with the kernel's monotonic time
 * (CLOCK_MONOTONIC, the clock a program's clock_gettime reads).
 *
 *   /sys/kernel/debug/tcs_test_pwm/log   rw  the applied states, oldest first,
 *       one per line: "<ns> <enabled 0|1> <period ns> <duty ns>"; at most
 *       TTP_LOG_RING are kept; any write clears the record
 *
 * Module parameter max_period_ns (writable in /sys/module/tcs_test_pwm/
 * parameters): a longer period is refused with -EINVAL, as a chip whose clock
 * cannot count that far would; 0, the default, takes any period.
 *
 * Like many chips, it takes a new polarity only while the channel is
 * disabled: a change of polarity while it is enabled, or that enables it, is
 * refused with -EBUSY.
 */
#include <linux/debugfs.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/pwm.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>

#define TTP_NAME "tcs-test-pwm"
#define TTP_DEBUG_DIR "tcs_test_pwm"
#define TTP_NPWM 2
/* Applied states kept. A power of two. */
#define TTP_LOG_RING 4096

struct ttp_entry {
	u64 ns;
	u64 period;
	u64 duty;
	bool enabled;
};

struct ttp_chip {
	struct pwm_chip chip;
	struct platform_device *pdev;
	struct dentry *debug_dir;
	spinlock_t lock; /* guards states and the log */
	struct pwm_state states[TTP_NPWM];
	struct ttp_entry *log;
	u64 log_count;
};

static struct ttp_chip *ttp;

static ulong max_period_ns;
module_param(max_period_ns, ulong, 0644);
MODULE_PARM_DESC(max_period_ns, "Longest period the chip takes, in ns; 0: any");

static int ttp_apply(struct pwm_chip *chip, struct pwm_device *pwm, const struct pwm_state *state)
{
	struct ttp_entry *entry;
	unsigned long flags;
	ulong limit = READ_ONCE(max_period_ns);

	if (limit && state->period > limit)
		return -EINVAL;
	spin_lock_irqsave(&ttp->lock, flags);
	if (state->polarity != ttp->states[pwm->hwpwm].polarity &&
	    (state->enabled || ttp->states[pwm->hwpwm].enabled)) {
		spin_unlock_irqrestore(&ttp->lock, flags);
		return -EBUSY;
	}
	ttp->states[pwm->hwpwm] = *state;
	entry = &ttp->log[ttp->log_count % TTP_LOG_RING];
	entry->ns = ktime_get_ns();
	entry->enabled = state->enabled;
	entry->period = state->period;
	entry->duty = state->duty_cycle;
	ttp->log_count++;
	spin_unlock_irqrestore(&ttp->lock, flags);
	return 0;
}

static int ttp_get_state(struct pwm_chip *chip, struct pwm_device *pwm, struct pwm_state *state)
{
	unsigned long flags;

	spin_lock_irqsave(&ttp->lock, flags);
	*state = ttp->states[pwm->hwpwm];
	spin_unlock_irqrestore(&ttp->lock, flags);
	return 0;
}

static const struct pwm_ops ttp_ops = {
	.apply = ttp_apply,
	.get_state = ttp_get_state,
	.owner = THIS_MODULE,
};

static int ttp_log_show(struct seq_file *s, void *unused)
{
	struct ttp_entry *copy;
	unsigned long flags;
	u64 count, first, i;

	/* Copy out under the lock, print without it. */
	copy = kvmalloc_array(TTP_LOG_RING, sizeof(*copy), GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	spin_lock_irqsave(&ttp->lock, flags);
	count = ttp->log_count;
	memcpy(copy, ttp->log, TTP_LOG_RING * sizeof(*copy));
	spin_unlock_irqrestore(&ttp->lock, flags);

	first = count > TTP_LOG_RING ? count - TTP_LOG_RING : 0;
	for (i = first; i < count; i++) {
		const struct ttp_entry *entry = &copy[i % TTP_LOG_RING];

		seq_printf(s, "%llu %d %llu %llu\n", entry->ns, entry->enabled ? 1 : 0, entry->period,
			   entry->duty);
	}
	kvfree(copy);
	return 0;
}

static int ttp_log_open(struct inode *inode, struct file *file)
{
	return single_open(file, ttp_log_show, inode->i_private);
}

static ssize_t ttp_log_clear(struct file *file, const char __user *ubuf, size_t len, loff_t *ppos)
{
	unsigned long flags;

	spin_lock_irqsave(&ttp->lock, flags);
	ttp->log_count = 0;
	spin_unlock_irqrestore(&ttp->lock, flags);
	return len;
}

static const struct file_operations ttp_log_fops = {
	.owner = THIS_MODULE,
	.open = ttp_log_open,
	.read = seq_read,
	.write = ttp_log_clear,
	.llseek = seq_lseek,
	.release = single_release,
};

static int __init ttp_init(void)
{
	struct ttp_chip *chip;
	int ret;

	chip = kzalloc(sizeof(*chip), GFP_KERNEL);
	if (!chip)
		return -ENOMEM;
	chip->log = kvcalloc(TTP_LOG_RING, sizeof(*chip->log), GFP_KERNEL);
	if (!chip->log) {
		ret = -ENOMEM;
		goto free_chip;
	}
	spin_lock_init(&chip->lock);

	/* A device of its own, so that the chip shows up in sysfs under our name. */
	chip->pdev = platform_device_register_simple(TTP_NAME, PLATFORM_DEVID_NONE, NULL, 0);
	if (IS_ERR(chip->pdev)) {
		ret = PTR_ERR(chip->pdev);
		goto free_log;
	}
	chip->chip.dev = &chip->pdev->dev;
	chip->chip.ops = &ttp_ops;
	chip->chip.npwm = TTP_NPWM;

	ttp = chip;
	ret = pwmchip_add(&chip->chip);
	if (ret)
		goto unregister;
	chip->debug_dir = debugfs_create_dir(TTP_DEBUG_DIR, NULL);
	debugfs_create_file("log", 0600, chip->debug_dir, NULL, &ttp_log_fops);
	return 0;

unregister:
	ttp = NULL;
	platform_device_unregister(chip->pdev);
free_log:
	kvfree(chip->log);
free_chip:
	kfree(chip);
	return ret;
}

static void __exit ttp_exit(void)
{
	debugfs_remove_recursive(ttp->debug_dir);
	pwmchip_remove(&ttp->chip);
	platform_device_unregister(ttp->pdev);
	kvfree(ttp->log);
	kfree(ttp);
	ttp = NULL;
}

module_init(ttp_init);
module_exit(ttp_exit);

MODULE_DESCRIPTION("Test PWM chip that records every applied state, for VM tests");
MODULE_LICENSE("GPL");
