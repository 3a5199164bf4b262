#!/bin/sh
# tcs34725-monitor-linux's start-up failures against the real kernel, run by
# the unprivileged user: each case sets up one fault (a setting, a path that
# is no device or the wrong kind of device, one line for the interrupt and
# the light, a missing or forbidden device, no line of a name, no sensor at
# 0x29) and expects the exact standard output, standard error and exit
# status.
# shellcheck source=tests/vm/monitor/checks.sh
. ./checks.sh

program=tcs34725-monitor-linux
ok_setup='set wiringPi lib success  !!! \r\n'
failed_setup='set wiringPi lib failed\t!!! \r\n'

# expect NAME STATUS STDOUT STDERR [VARIABLE=VALUE...]: runs the monitor as
# the user with the variables set; STDOUT and STDERR are printf %b texts, each
# stderr line prefixed with the program's name here.
expect() {
  name=$1 status=$2 stdout=$3 stderr=$4
  shift 4
  actual=0
  env TCS_LINUX_I2C_BUS="$TCS_VM_I2C_BUS" "$@" as-monitor ./$program >/tmp/case.out 2>/tmp/case.err || actual=$?
  check "$name: exit status" "$status" "$actual"
  printf '%b' "$stdout" >/tmp/case.out.expected
  check_file "$name: standard output" /tmp/case.out.expected /tmp/case.out
  : >/tmp/case.err.expected
  if [ -n "$stderr" ]; then
    printf '%b\n' "$stderr" | sed "s/^/$program: /" >/tmp/case.err.expected
  fi
  check_file "$name: standard error" /tmp/case.err.expected /tmp/case.err
}

set_reg 0x92 0x44   # a sensor that would start, but for the fault of each case

# Malformed settings first, on untouched devices: nothing may be opened.
line_form='a line name of up to 31 characters, or chip:offset (chip gpiochipN or a device path, offset 0..65535)'
expect "malformed interrupt line" 2 "" \
  "TCS_LINUX_INT_LINE: expected $line_form, got 'gpiochip0:'" TCS_LINUX_INT_LINE=gpiochip0:
expect "malformed light line" 2 "" \
  "TCS_LINUX_LIGHT_LINE: expected $line_form, got ' GPIO18'" "TCS_LINUX_LIGHT_LINE= GPIO18"
bus_form='an I2C bus device path such as /dev/i2c-1, or a bus number such as 1'
expect "malformed bus" 2 "" \
  "TCS_LINUX_I2C_BUS: expected $bus_form, got ''" TCS_LINUX_I2C_BUS=
expect "bus with a blank before it" 2 "" \
  "TCS_LINUX_I2C_BUS: expected $bus_form, got ' $TCS_VM_I2C_BUS'" "TCS_LINUX_I2C_BUS= $TCS_VM_I2C_BUS"
expect "bus number with a blank after it" 2 "" \
  "TCS_LINUX_I2C_BUS: expected $bus_form, got '$TCS_VM_I2C_BUS_NUMBER '" \
  "TCS_LINUX_I2C_BUS=$TCS_VM_I2C_BUS_NUMBER "
expect "C1 control byte in a setting" 2 "" \
  "TCS_LINUX_INT_LINE: expected $line_form, got ' GPIO17\\\\x9b2J'" "$(printf 'TCS_LINUX_INT_LINE= GPIO17\2332J')"

# Paths that are no bus or chip device, or the other kind: refused unopened.
: >/tmp/bus.file
mkfifo /tmp/bus.fifo
expect "bus that is a regular file" 2 "" \
  "TCS_LINUX_I2C_BUS: expected an I2C bus device (i2c-dev), got '/tmp/bus.file' (a regular file)" \
  TCS_LINUX_I2C_BUS=/tmp/bus.file
expect "bus that is a FIFO" 2 "" \
  "TCS_LINUX_I2C_BUS: expected an I2C bus device (i2c-dev), got '/tmp/bus.fifo' (a FIFO)" \
  TCS_LINUX_I2C_BUS=/tmp/bus.fifo
expect "bus that is /dev/null" 2 "" \
  "TCS_LINUX_I2C_BUS: expected an I2C bus device (i2c-dev), got '/dev/null' (a character device of mem)" \
  TCS_LINUX_I2C_BUS=/dev/null
expect "bus that is a GPIO chip" 2 "" \
  "TCS_LINUX_I2C_BUS: expected an I2C bus device (i2c-dev), got '$TCS_VM_GPIO_CHIP' (a character device of gpio)" \
  "TCS_LINUX_I2C_BUS=$TCS_VM_GPIO_CHIP"
expect "interrupt chip that is the I2C bus" 2 "" \
  "TCS_LINUX_INT_LINE: expected a GPIO chip device, got '$TCS_VM_I2C_BUS' (a character device of i2c-dev)" \
  "TCS_LINUX_INT_LINE=$TCS_VM_I2C_BUS:17"
expect "light chip that is a FIFO" 2 "" \
  "TCS_LINUX_LIGHT_LINE: expected a GPIO chip device, got '/tmp/bus.fifo' (a FIFO)" \
  "TCS_LINUX_LIGHT_LINE=/tmp/bus.fifo:18"

# The interrupt and the light on one line: by name, by chip:offset, and one
# of each, found by the name's lookup before any line is requested.
chip=$TCS_VM_GPIO_CHIP
same='TCS_LINUX_INT_LINE and TCS_LINUX_LIGHT_LINE: expected two different GPIO lines, got'
expect "one line by name" 2 "" "$same GPIO17 and GPIO17" TCS_LINUX_LIGHT_LINE=GPIO17
expect "one line by chip:offset" 2 "" "$same $chip:5 and $chip:5" \
  "TCS_LINUX_INT_LINE=${chip#/dev/}:5" "TCS_LINUX_LIGHT_LINE=$chip:5"
expect "the light's chip:offset is the interrupt's name" 2 "" "$same GPIO17 ($chip:17) and $chip:17" \
  "TCS_LINUX_LIGHT_LINE=$chip:17"
expect "the interrupt's chip:offset is the light's name" 2 "" "$same $chip:18 and GPIO18 ($chip:18)" \
  "TCS_LINUX_INT_LINE=$chip:18"
check "malformed settings: GPIO17 never requested" disabled "$(cat "$TCS_VM_GPIO/GPIO17/bias")"
check "malformed settings: GPIO18 never an output" input "$(cat "$TCS_VM_GPIO/GPIO18/direction")"
check "malformed settings: nothing written to the sensor" 0x00 "$(reg 0x80)"

expect "no bus device" 1 "$ok_setup" \
  "cannot open I2C bus /dev/i2c-9: No such file or directory (no such bus device: is I2C enabled and the i2c-dev module loaded? else TCS_LINUX_I2C_BUS names the sensor's bus)" \
  TCS_LINUX_I2C_BUS=/dev/i2c-9
expect "no bus of that number" 1 "$ok_setup" \
  "cannot open I2C bus /dev/i2c-9: No such file or directory (no such bus device: is I2C enabled and the i2c-dev module loaded? else TCS_LINUX_I2C_BUS names the sensor's bus)" \
  TCS_LINUX_I2C_BUS=9
expect "a bus path with a typo: the setting, not the module" 1 "$ok_setup" \
  "cannot open I2C bus /dev/i2c9: No such file or directory (TCS_LINUX_I2C_BUS names no such file: it wants the sensor's bus device, /dev/i2c-N, or its number N)" \
  TCS_LINUX_I2C_BUS=/dev/i2c9

# The chips in the order the program searches them, as "path [label]".
chips=$(sed -n 's/^gpiochip\([0-9]*\): .*, \([^,]*\):$/\1 \2/p' /sys/kernel/debug/gpio | sort -n |
  awk '{ printf "%s/dev/gpiochip%s [%s]", (NR > 1 ? ", " : ""), $1, $2 }')
expect "no interrupt line of that name" 1 "$failed_setup" \
  "cannot find GPIO line GPIO99: no line of that name on any chip (searched $chips); TCS_LINUX_INT_LINE names the interrupt's line: a line name, or chip:offset\nGPIO library set-up failed: No such file or directory" \
  TCS_LINUX_INT_LINE=GPIO99
expect "no light line of that name" 1 "$failed_setup" \
  "cannot find GPIO line PWM0: no line of that name on any chip (searched $chips); TCS_LINUX_LIGHT_LINE names the light's line: a line name, or chip:offset\nGPIO library set-up failed: No such file or directory" \
  TCS_LINUX_LIGHT_LINE=PWM0
expect "no line at that offset" 1 "$ok_setup" \
  "cannot find GPIO line $TCS_VM_GPIO_CHIP:28: $TCS_VM_GPIO_CHIP [tcs-test-gpio] has 28 lines; TCS_LINUX_LIGHT_LINE names the light's line: a line name, or chip:offset" \
  "TCS_LINUX_LIGHT_LINE=$TCS_VM_GPIO_CHIP:28"

chmod 0600 "$TCS_VM_I2C_BUS"
expect "bus the user may not open" 1 "$ok_setup" \
  "cannot open I2C bus $TCS_VM_I2C_BUS: Permission denied (the user needs to be in the i2c group)"
chmod 0660 "$TCS_VM_I2C_BUS"

chmod 0600 "$TCS_VM_GPIO_CHIP"
expect "GPIO chip the user may not open" 1 "$failed_setup" \
  "cannot find GPIO line GPIO17: cannot open GPIO chip $TCS_VM_GPIO_CHIP: Permission denied (the user needs to be in the gpio group)\nGPIO library set-up failed: Permission denied"
chmod 0660 "$TCS_VM_GPIO_CHIP"

# The stub moved to 0x30: the bus opens, nothing answers at the sensor's
# address. i2c-stub says ENODEV there, where a bus controller would say ENXIO
# or EREMOTEIO; the program passes on whichever it gets.
rmmod i2c_stub && insmod /vm/modules/i2c-stub.ko chip_addr=0x30
stub_node() { [ -c "$TCS_VM_I2C_BUS" ]; }
wait_for 50 stub_node
chgrp i2c "$TCS_VM_I2C_BUS" && chmod 0660 "$TCS_VM_I2C_BUS"
expect "no sensor at 0x29" 1 "${ok_setup}TCS34725 initialization error!!\\r\\n" \
  "identity read at address 0x29 failed: No such device"
expect "no sensor at 0x29 on the bus given by its number" 1 "${ok_setup}TCS34725 initialization error!!\\r\\n" \
  "identity read at address 0x29 failed: No such device" "TCS_LINUX_I2C_BUS=$TCS_VM_I2C_BUS_NUMBER"

# Without sysfs a device's kind comes from its major number's driver in
# /proc/devices. Last: the rest of the script would need sysfs.
umount /sys/kernel/debug && umount /sys
check_true "sysfs is gone" [ ! -e /sys/dev/char ]
expect "bus that is a GPIO chip, without sysfs" 2 "" \
  "TCS_LINUX_I2C_BUS: expected an I2C bus device (i2c-dev), got '$chip' (a character device of gpiochip)" \
  "TCS_LINUX_I2C_BUS=$chip"
expect "no sensor at 0x29, without sysfs" 1 "${ok_setup}TCS34725 initialization error!!\\r\\n" \
  "identity read at address 0x29 failed: No such device" "TCS_LINUX_INT_LINE=$chip:17"

finish
