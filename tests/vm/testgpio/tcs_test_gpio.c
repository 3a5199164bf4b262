// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only GPIO chip for the VM tests of the monitor.
 *
 * Registers 28 lines named GPIO0..GPIO27, the names a Raspberry Pi device tree
 * gives its header lines, so that a program looks them up as it would on the
 * board. Each line has a direction, an output level, a bias set through
 * set_config, and a level a test may drive onto it while it is an input. An
 * input that nobody drives reads its bias level (pull-up 1, otherwise 0).
 *
 * A test stands in for the wiring through debugfs, one folder per line:
 *   /sys/kernel/debug/tcs-test-gpio/GPIO<n>/
 *     drive      rw  the level driven onto the line: 0, 1 or none (write
 *                    "release" as a synonym of none)
 *     level      r   the level on the line now: 0 or 1
 *     bias       r   pull-up, pull-down or disabled
 *     direction  r   input or output
 *     changes    rw  how often the line changed level while an output;
 *                    any write resets it and the edge record
 *     edges      rw  the recent level changes, oldest first, one per line:
 *                    "<CLOCK_MONOTONIC ns> <new level>"; at most
 *                    TTG_EDGE_RING are kept; any write resets like changes
 *     read_error rw  0, or an errno value that reading the line's level
 *                    through gpiolib fails with (5: EIO) until 0 is written
 */
#include <linux/debugfs.h>
#include <linux/err.h>
#include <linux/gpio/driver.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/pinctrl/pinconf-generic.h>
#include <linux/platform_device.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#define TTG_NAME "tcs-test-gpio"
#define TTG_NLINES 28
/* Edges kept per line: 20 s of a 100 Hz PWM. A power of two. */
#define TTG_EDGE_RING 4096
#define TTG_NO_DRIVE (-1)

enum ttg_bias { TTG_BIAS_DISABLED, TTG_BIAS_PULL_UP, TTG_BIAS_PULL_DOWN };

static const char *const ttg_bias_names[] = {
	[TTG_BIAS_DISABLED] = "disabled",
	[TTG_BIAS_PULL_UP] = "pull-up",
	[TTG_BIAS_PULL_DOWN] = "pull-down",
};

struct ttg_edge {
	u64 ns;
	u32 level;
};

struct ttg_line {
	bool output;
	int out_value;       /* what the line drives while an output */
	int drive;           /* what the test drives onto it, or TTG_NO_DRIVE */
	enum ttg_bias bias;
	u64 changes;         /* level changes while an output, since reset */
	u64 edge_count;      /* edges recorded since reset; ring index = count % ring */
	u32 read_error;      /* errno that get fails with, or 0 */
	struct ttg_edge *edges;
};

struct ttg_chip {
	struct gpio_chip gc;
	spinlock_t lock;     /* guards lines[]: gpiolib may call in atomic context */
	struct ttg_line lines[TTG_NLINES];
	struct ttg_edge *edge_store;
	struct dentry *debug_dir;
	struct platform_device *pdev;
	char names[TTG_NLINES][8];
	const char *name_ptrs[TTG_NLINES];
};

static struct ttg_chip *ttg;

/* Called with the lock held. */
static int ttg_level(const struct ttg_line *line)
{
	if (line->output)
		return line->out_value;
	if (line->drive != TTG_NO_DRIVE)
		return line->drive;
	return line->bias == TTG_BIAS_PULL_UP;
}

/* Called with the lock held, after the line took its new state. */
static void ttg_note_level(struct ttg_line *line, int before)
{
	struct ttg_edge *edge;
	int after = ttg_level(line);

	if (!line->output || after == before)
		return;
	line->changes++;
	edge = &line->edges[line->edge_count % TTG_EDGE_RING];
	edge->ns = ktime_get_ns();
	edge->level = after;
	line->edge_count++;
}

static int ttg_get_direction(struct gpio_chip *gc, unsigned int offset)
{
	struct ttg_chip *chip = gpiochip_get_data(gc);
	unsigned long flags;
	bool output;

	spin_lock_irqsave(&chip->lock, flags);
	output = chip->lines[offset].output;
	spin_unlock_irqrestore(&chip->lock, flags);
	return output ? GPIO_LINE_DIRECTION_OUT : GPIO_LINE_DIRECTION_IN;
}

static int ttg_direction_input(struct gpio_chip *gc, unsigned int offset)
{
	struct ttg_chip *chip = gpiochip_get_data(gc);
	unsigned long flags;

	spin_lock_irqsave(&chip->lock, flags);
	chip->lines[offset].output = false;
	spin_unlock_irqrestore(&chip->lock, flags);
	return 0;
}

static int ttg_direction_output(struct gpio_chip *gc, unsigned int offset, int value)
{
	struct ttg_chip *chip = gpiochip_get_data(gc);
	struct ttg_line *line = &chip->lines[offset];
	unsigned long flags;
	int before;

	spin_lock_irqsave(&chip->lock, flags);
	before = ttg_level(line);
	line->output = true;
	line->out_value = !!value;
	ttg_note_level(line, before);
	spin_unlock_irqrestore(&chip->lock, flags);
	return 0;
}

static int ttg_get(struct gpio_chip *gc, unsigned int offset)
{
	struct ttg_chip *chip = gpiochip_get_data(gc);
	u32 error = READ_ONCE(chip->lines[offset].read_error);
	unsigned long flags;
	int level;

	if (error)
		return -(int)min_t(u32, error, MAX_ERRNO);
	spin_lock_irqsave(&chip->lock, flags);
	level = ttg_level(&chip->lines[offset]);
	spin_unlock_irqrestore(&chip->lock, flags);
	return level;
}

static void ttg_set(struct gpio_chip *gc, unsigned int offset, int value)
{
	struct ttg_chip *chip = gpiochip_get_data(gc);
	struct ttg_line *line = &chip->lines[offset];
	unsigned long flags;
	int before;

	spin_lock_irqsave(&chip->lock, flags);
	before = ttg_level(line);
	line->out_value = !!value;
	ttg_note_level(line, before);
	spin_unlock_irqrestore(&chip->lock, flags);
}

static int ttg_set_config(struct gpio_chip *gc, unsigned int offset, unsigned long config)
{
	struct ttg_chip *chip = gpiochip_get_data(gc);
	enum ttg_bias bias;
	unsigned long flags;

	switch (pinconf_to_config_param(config)) {
	case PIN_CONFIG_BIAS_PULL_UP:
		bias = TTG_BIAS_PULL_UP;
		break;
	case PIN_CONFIG_BIAS_PULL_DOWN:
		bias = TTG_BIAS_PULL_DOWN;
		break;
	case PIN_CONFIG_BIAS_DISABLE:
		bias = TTG_BIAS_DISABLED;
		break;
	default:
		/* gpiolib takes this as "not offered" and carries on. */
		return -ENOTSUPP;
	}
	spin_lock_irqsave(&chip->lock, flags);
	chip->lines[offset].bias = bias;
	spin_unlock_irqrestore(&chip->lock, flags);
	return 0;
}

/* debugfs: each file's private data is its line. */

static struct ttg_line *ttg_file_line(struct seq_file *s)
{
	return s->private;
}

static int ttg_drive_show(struct seq_file *s, void *unused)
{
	struct ttg_line *line = ttg_file_line(s);
	unsigned long flags;
	int drive;

	spin_lock_irqsave(&ttg->lock, flags);
	drive = line->drive;
	spin_unlock_irqrestore(&ttg->lock, flags);
	if (drive == TTG_NO_DRIVE)
		seq_puts(s, "none\n");
	else
		seq_printf(s, "%d\n", drive);
	return 0;
}

static ssize_t ttg_drive_write(struct file *file, const char __user *ubuf, size_t len, loff_t *ppos)
{
	struct ttg_line *line = ((struct seq_file *)file->private_data)->private;
	char buf[16];
	unsigned long flags;
	int drive;

	if (len == 0 || len >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, len))
		return -EFAULT;
	buf[len] = '\0';
	strim(buf);
	if (!strcmp(buf, "0"))
		drive = 0;
	else if (!strcmp(buf, "1"))
		drive = 1;
	else if (!strcmp(buf, "none") || !strcmp(buf, "release"))
		drive = TTG_NO_DRIVE;
	else
		return -EINVAL;
	spin_lock_irqsave(&ttg->lock, flags);
	line->drive = drive;
	spin_unlock_irqrestore(&ttg->lock, flags);
	return len;
}

static int ttg_level_show(struct seq_file *s, void *unused)
{
	unsigned long flags;
	int level;

	spin_lock_irqsave(&ttg->lock, flags);
	level = ttg_level(ttg_file_line(s));
	spin_unlock_irqrestore(&ttg->lock, flags);
	seq_printf(s, "%d\n", level);
	return 0;
}

static int ttg_bias_show(struct seq_file *s, void *unused)
{
	unsigned long flags;
	enum ttg_bias bias;

	spin_lock_irqsave(&ttg->lock, flags);
	bias = ttg_file_line(s)->bias;
	spin_unlock_irqrestore(&ttg->lock, flags);
	seq_printf(s, "%s\n", ttg_bias_names[bias]);
	return 0;
}

static int ttg_direction_show(struct seq_file *s, void *unused)
{
	unsigned long flags;
	bool output;

	spin_lock_irqsave(&ttg->lock, flags);
	output = ttg_file_line(s)->output;
	spin_unlock_irqrestore(&ttg->lock, flags);
	seq_puts(s, output ? "output\n" : "input\n");
	return 0;
}

static int ttg_changes_show(struct seq_file *s, void *unused)
{
	unsigned long flags;
	u64 changes;

	spin_lock_irqsave(&ttg->lock, flags);
	changes = ttg_file_line(s)->changes;
	spin_unlock_irqrestore(&ttg->lock, flags);
	seq_printf(s, "%llu\n", changes);
	return 0;
}

static int ttg_edges_show(struct seq_file *s, void *unused)
{
	struct ttg_line *line = ttg_file_line(s);
	struct ttg_edge *copy;
	unsigned long flags;
	u64 count, first, i;

	/* Copy out under the lock, print without it. */
	copy = kvmalloc_array(TTG_EDGE_RING, sizeof(*copy), GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	spin_lock_irqsave(&ttg->lock, flags);
	count = line->edge_count;
	memcpy(copy, line->edges, TTG_EDGE_RING * sizeof(*copy));
	spin_unlock_irqrestore(&ttg->lock, flags);

	first = count > TTG_EDGE_RING ? count - TTG_EDGE_RING : 0;
	for (i = first; i < count; i++) {
		const struct ttg_edge *edge = &copy[i % TTG_EDGE_RING];

		seq_printf(s, "%llu %u\n", edge->ns, edge->level);
	}
	kvfree(copy);
	return 0;
}

static ssize_t ttg_reset_write(struct file *file, const char __user *ubuf, size_t len, loff_t *ppos)
{
	struct ttg_line *line = ((struct seq_file *)file->private_data)->private;
	unsigned long flags;

	spin_lock_irqsave(&ttg->lock, flags);
	line->changes = 0;
	line->edge_count = 0;
	spin_unlock_irqrestore(&ttg->lock, flags);
	return len;
}

#define TTG_FOPS(name, writer)                                              \
	static int ttg_##name##_open(struct inode *inode, struct file *file) \
	{                                                                    \
		return single_open(file, ttg_##name##_show, inode->i_private); \
	}                                                                    \
	static const struct file_operations ttg_##name##_fops = {            \
		.owner = THIS_MODULE,                                        \
		.open = ttg_##name##_open,                                   \
		.read = seq_read,                                            \
		.write = writer,                                             \
		.llseek = seq_lseek,                                         \
		.release = single_release,                                   \
	}

TTG_FOPS(drive, ttg_drive_write);
TTG_FOPS(level, NULL);
TTG_FOPS(bias, NULL);
TTG_FOPS(direction, NULL);
TTG_FOPS(changes, ttg_reset_write);
TTG_FOPS(edges, ttg_reset_write);

static void ttg_create_debugfs(struct ttg_chip *chip)
{
	int i;

	chip->debug_dir = debugfs_create_dir(TTG_NAME, NULL);
	for (i = 0; i < TTG_NLINES; i++) {
		struct dentry *dir = debugfs_create_dir(chip->names[i], chip->debug_dir);
		struct ttg_line *line = &chip->lines[i];

		debugfs_create_file("drive", 0600, dir, line, &ttg_drive_fops);
		debugfs_create_file("level", 0400, dir, line, &ttg_level_fops);
		debugfs_create_file("bias", 0400, dir, line, &ttg_bias_fops);
		debugfs_create_file("direction", 0400, dir, line, &ttg_direction_fops);
		debugfs_create_file("changes", 0600, dir, line, &ttg_changes_fops);
		debugfs_create_file("edges", 0600, dir, line, &ttg_edges_fops);
		debugfs_create_u32("read_error", 0600, dir, &line->read_error);
	}
}

static int __init ttg_init(void)
{
	struct ttg_chip *chip;
	int i, ret;

	chip = kzalloc(sizeof(*chip), GFP_KERNEL);
	if (!chip)
		return -ENOMEM;
	chip->edge_store = kvcalloc(TTG_NLINES * TTG_EDGE_RING, sizeof(*chip->edge_store), GFP_KERNEL);
	if (!chip->edge_store) {
		ret = -ENOMEM;
		goto free_chip;
	}
	spin_lock_init(&chip->lock);
	for (i = 0; i < TTG_NLINES; i++) {
		chip->lines[i].drive = TTG_NO_DRIVE;
		chip->lines[i].bias = TTG_BIAS_DISABLED;
		chip->lines[i].edges = &chip->edge_store[i * TTG_EDGE_RING];
		snprintf(chip->names[i], sizeof(chip->names[i]), "GPIO%d", i);
		chip->name_ptrs[i] = chip->names[i];
	}

	/* A device of its own, so that the chip shows up in sysfs under our name. */
	chip->pdev = platform_device_register_simple(TTG_NAME, PLATFORM_DEVID_NONE, NULL, 0);
	if (IS_ERR(chip->pdev)) {
		ret = PTR_ERR(chip->pdev);
		goto free_edges;
	}

	chip->gc.label = TTG_NAME;
	chip->gc.parent = &chip->pdev->dev;
	chip->gc.owner = THIS_MODULE;
	chip->gc.base = -1;
	chip->gc.ngpio = TTG_NLINES;
	chip->gc.names = chip->name_ptrs;
	chip->gc.can_sleep = false;
	chip->gc.get_direction = ttg_get_direction;
	chip->gc.direction_input = ttg_direction_input;
	chip->gc.direction_output = ttg_direction_output;
	chip->gc.get = ttg_get;
	chip->gc.set = ttg_set;
	chip->gc.set_config = ttg_set_config;

	ttg = chip;
	ret = gpiochip_add_data(&chip->gc, chip);
	if (ret)
		goto unregister;
	ttg_create_debugfs(chip);
	return 0;

unregister:
	ttg = NULL;
	platform_device_unregister(chip->pdev);
free_edges:
	kvfree(chip->edge_store);
free_chip:
	kfree(chip);
	return ret;
}

static void __exit ttg_exit(void)
{
	debugfs_remove_recursive(ttg->debug_dir);
	gpiochip_remove(&ttg->gc);
	platform_device_unregister(ttg->pdev);
	kvfree(ttg->edge_store);
	kfree(ttg);
	ttg = NULL;
}

module_init(ttg_init);
module_exit(ttg_exit);

MODULE_DESCRIPTION("Test GPIO chip with named lines and debugfs controls, for VM tests");
MODULE_LICENSE("GPL");
