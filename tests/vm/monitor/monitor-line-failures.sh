#!/bin/sh
# tcs34725-monitor-linux against the real kernel, run by the unprivileged user,
# when reading its interrupt line GPIO17 fails while it runs: a failed read
# is no interrupt, even with the line held low, and is reported once until a
# read works again; a line whose chip is gone (ENODEV: set on the line alone,
# then the whole test chip removed with rmmod -f) ends the monitor with status
# 1 after its message, the line it was writing finished.
# shellcheck source=tests/vm/monitor/checks.sh
. ./checks.sh

program=tcs34725-monitor-linux
out=/tmp/monitor.out
err=/tmp/monitor.err
int_line=$TCS_VM_GPIO/GPIO17

line0=$(scene_line 0)
line1=$(scene_line 1)
header1=$(printf 'set wiringPi lib success  !!! \r')
header2=$(printf 'TCS34725 initialization success!!\r')
read_failed="$program: cannot read GPIO line GPIO17 ($TCS_VM_GPIO_CHIP:17): Input/output error"
chip_gone="$program: cannot read GPIO line GPIO17 ($TCS_VM_GPIO_CHIP:17): No such device (its GPIO chip is gone)"

preload_scene

# Lines equal to TEXT from line FIRST of the output on.
count_from() { sed -n "$1,\$p" "$out" | grep -c -F -x -e "$2"; }
at_least_from() { [ "$(count_from "$2" "$3")" -ge "$1" ]; }
next_line() { echo $(($(wc -l <"$out") + 1)); }
reported() { [ "$(grep -c -F -x -e "$2" "$err")" -ge "$1" ]; }

start_monitor() {
  TCS_LINUX_I2C_BUS="$TCS_VM_I2C_BUS" as-monitor ./$program >"$out" 2>"$err" &
  pid=$!
  # as-monitor's su and sh exec in turn: the pid becomes the monitor's own.
  wait_for 50 runs_monitor
}
runs_monitor() { [ "$(readlink "/proc/$pid/exe")" = /test/$program ]; }

# wait_exit NAME STATUS: the monitor ends by itself with STATUS.
wait_exit() {
  await_exit 100 "$pid"
  if [ "$status" = killed ]; then
    fail "$1: the monitor ends within 10 s"
  else
    check "$1: exit status" "$2" "$status"
  fi
}

# whole_lines NAME: the headers, then only whole measurement lines.
whole_lines() {
  check "$1: the headers" "$header1 $header2" "$(sed -n 1p "$out") $(sed -n 2p "$out")"
  check "$1: whole measurement lines only" 0 "$(sed 1,2d "$out" | grep -c -v -F -x -e "$line0" -e "$line1")"
  check "$1: the last byte is a line end" '\n' "$(tail -c 1 "$out" | od -An -c | tr -d ' ')"
}

# 1. Read failures aimed at GPIO17 alone (the test chip's read_error).
start_monitor
wait_for 100 at_least_from 1 1 "$line0"
echo 0 >"$int_line/drive"            # the sensor asserts its interrupt
wait_for 100 at_least_from 1 1 "$line1"
check_true "GPIO17 held low is an interrupt" at_least_from 1 1 "$line1"

echo 5 >"$int_line/read_error"       # EIO
wait_for 100 reported 1 "$read_failed"
set_reg 0xe6 0x5a                    # the interrupt clear writes 0x00
from=$(next_line)
wait_for 100 at_least_from 3 "$from" "$line0"
check_true "reads failing: Lux_Interrupt = 0 although the line is low" at_least_from 3 "$from" "$line0"
check "reads failing: never Lux_Interrupt = 1" 0 "$(count_from "$from" "$line1")"
check "reads failing: no interrupt clear" 0x5a "$(reg 0xe6)"
check "reads failing: reported once" 1 "$(grep -c -F -x -e "$read_failed" "$err")"

echo 0 >"$int_line/read_error"
from=$(next_line)
wait_for 100 at_least_from 1 "$from" "$line1"
check_true "reads working again: the interrupt again" at_least_from 1 "$from" "$line1"
check "reads working again: interrupt clear written" 0x00 "$(reg 0xe6)"

# The failure comes back after the line had worked again, each time with its
# own reason: each time reported once more, and only once while it lasts
# (a change of reason without a good read between is no new failure). The
# good reads between are seen as interrupts: the line is still held low.
reasons_before=1
for episode in "5 Input/output error" "110 Connection timed out" "71 Protocol error" "5 Input/output error"; do
  errno=${episode%% *}
  text=${episode#* }
  message="$program: cannot read GPIO line GPIO17 ($TCS_VM_GPIO_CHIP:17): $text"
  echo "$errno" >"$int_line/read_error"
  wait_for 100 reported "$(($(grep -c -F -x -e "$message" "$err") + 1))" "$message"
  # A later reason while it still fails: not told.
  echo 121 >"$int_line/read_error"
  from=$(next_line)
  wait_for 100 at_least_from 2 "$from" "$line0"
  echo 0 >"$int_line/read_error"
  from=$(next_line)
  wait_for 100 at_least_from 1 "$from" "$line1"
  check_true "failure $errno again after good reads: the good reads seen" at_least_from 1 "$from" "$line1"
  check "failure $errno again after good reads: one more report, none for the later reason" \
    "$((reasons_before + 1))" "$(grep -c -F -e "cannot read GPIO line GPIO17" "$err")"
  reasons_before=$((reasons_before + 1))
done
echo none >"$int_line/drive"

echo 19 >"$int_line/read_error"      # ENODEV, as from a chip that is gone
wait_exit "ENODEV on GPIO17" 1
{
  printf '%s\n' "$read_failed" "$read_failed"
  for text in "Connection timed out" "Protocol error" "Input/output error"; do
    printf '%s\n' "$program: cannot read GPIO line GPIO17 ($TCS_VM_GPIO_CHIP:17): $text"
  done
  printf '%s\n' "$chip_gone"
} >/tmp/expected.err
check_file "ENODEV on GPIO17: standard error" /tmp/expected.err "$err"
whole_lines "ENODEV on GPIO17"
echo 0 >"$int_line/read_error"

# 2. The test chip taken away while the monitor runs, its lines held. The
# light's line goes with it; its own report may come first.
start_monitor
wait_for 100 at_least_from 2 1 "$line0"
rmmod -f tcs_test_gpio
wait_exit "chip removed" 1
check "chip removed: never Lux_Interrupt = 1" 0 "$(grep -c -F -x -e "$line1" "$out")"
# The chip holds both lines: whichever the monitor finds gone first (a read
# of GPIO17, or the PWM's next write of GPIO18) is told and ends it at its
# next wait; the other may be told before that wait, each at most once.
light_gone="$program: cannot set GPIO line GPIO18 ($TCS_VM_GPIO_CHIP:18): No such device (its GPIO chip is gone)"
told=$(grep -c -F -x -e "$chip_gone" -e "$light_gone" "$err")
check_true "chip removed: a line whose chip is gone is told ($told messages)" [ "$told" -ge 1 ]
check "chip removed: the interrupt line told at most once" 1 "$(grep -c -F -x -e "$chip_gone" "$err" | awk '{ print ($1 <= 1) }')"
check "chip removed: the light's line told at most once" 1 "$(grep -c -F -x -e "$light_gone" "$err" | awk '{ print ($1 <= 1) }')"
check "chip removed: no other message" "" "$(grep -v -F -x -e "$chip_gone" -e "$light_gone" "$err")"
whole_lines "chip removed"

finish
