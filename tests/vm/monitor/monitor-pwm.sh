#!/bin/sh
# tcs34725-monitor-linux with the light on the kernel's PWM (the test PWM
# chip, whose log holds every state it was given), run by the unprivileged
# user: the period and duty for the start, start-up and loop levels in order,
# the period, duty and enable in that order, the light's GPIO line never
# requested, the channel at duty 0, disabled and unexported at a clean stop
# and after a start-up failure, left by SIGKILL and taken back by the next
# start (never one another program exported), a channel left inversed set
# normal, the failures of a channel that cannot be had, and the chip removed
# while the monitor runs.
# shellcheck source=tests/vm/monitor/checks.sh
. ./checks.sh

program=tcs34725-monitor-linux
chip=$TCS_VM_PWM_CHIP
pwm=/sys/class/pwm/$chip
log=$TCS_VM_PWM/log
light_line=$TCS_VM_GPIO/GPIO18
out=/tmp/monitor.out
err=/tmp/monitor.err
ok_setup='set wiringPi lib success  !!! \r\n'
line0=$(scene_line 0)

preload_scene

# The applied states without their times, "|" between them.
states() { cut -d' ' -f2- "$log" | tr '\n' '|' | sed 's/|$//'; }
exported() { [ -e "$pwm/pwm0" ]; }
not_exported() { ! exported; }
lines_at_least() { [ "$(grep -c -F -x -e "$line0" "$out")" -ge "$1" ]; }
# Before a start in the background, which opens its files only later: a wait
# must not see what the run before left.
fresh() { : >"$out"; : >"$err"; }

export TCS_LINUX_I2C_BUS="$TCS_VM_I2C_BUS"
export TCS_LINUX_LIGHT_PWM="$chip:0"
# Where the monitor records its export, as a Debian system has it.
mkdir -p /run/lock && chmod 1777 /run/lock
record=/run/lock/tcs34725-monitor-$chip-0-uid1000

# A whole run: start, three measurements, SIGINT.
echo x >"$log"
fresh
as-monitor ./$program >"$out" 2>"$err" &
pid=$!
wait_for 100 lines_at_least 3
check "levels 10, 40, 60: period first, then the duty, enabled after both, each change one write" \
  "0 10000000 0|0 10000000 1000000|1 10000000 1000000|1 10000000 4000000|1 10000000 6000000" "$(states)"
check "the log's times rise" yes "$(cut -d' ' -f1 "$log" | sort -n -c 2>/dev/null && echo yes)"
check "the channel reads back enabled at duty 60" "1 10000000 6000000" \
  "$(cat "$pwm/pwm0/enable") $(cat "$pwm/pwm0/period") $(cat "$pwm/pwm0/duty_cycle")"
check "GPIO18 never requested: still an input" input "$(cat "$light_line/direction")"
check "GPIO18 never driven" 0 "$(cat "$light_line/changes")"
stop_monitor INT "$pid"
check "output ends with the stop message" "$(printf '\r\nHandler:Program stop\r')" "$(tail -n 2 "$out")"
check "at the stop, the duty 0, then disabled, and nothing more" \
  "1 10000000 6000000|1 10000000 0|0 10000000 0" "$(states | sed 's/.*|\(1 [^|]*|[^|]*|[^|]*\)$/\1/')"
check_true "at the stop, the channel unexported" not_exported
check_true "at the stop, the record removed" [ ! -e "$record" ]
check "nothing on standard error" "" "$(cat "$err")"

# SIGKILL runs no exit: the channel stays exported and enabled at its last
# duty, with the record of the killed monitor. The next start takes it back.
fresh
as-monitor ./$program >"$out" 2>"$err" &
pid=$!
wait_for 100 lines_at_least 1
killed=$pid
kill -KILL "$pid"
wait "$pid"
check "after SIGKILL, the channel left exported, enabled at duty 60" "1 6000000" \
  "$(cat "$pwm/pwm0/enable" 2>&1) $(cat "$pwm/pwm0/duty_cycle" 2>&1)"
check_true "after SIGKILL, the record names the killed monitor" grep -q "^$killed " "$record"
fresh
as-monitor ./$program >"$out" 2>"$err" &
pid=$!
wait_for 100 lines_at_least 1
check_true "the next start runs" lines_at_least 1
check "the next start: one line, the channel taken back" \
  "$program: took back PWM channel $chip:0, left exported by monitor process $killed, which no longer runs" \
  "$(cat "$err")"
check_true "the next start: its own record" grep -q "^$pid " "$record"

# While it runs, another start is refused: the channel is a running
# monitor's.
env as-monitor ./$program >/tmp/case.out 2>/tmp/case.err
check "a second monitor: standard error" \
  "$program: cannot export PWM channel $chip:0: Device or resource busy (a monitor still running, process $pid, holds it)" \
  "$(cat /tmp/case.err)"
stop_monitor INT "$pid"
check_true "after the stop, the channel unexported" not_exported

# Killed again; then someone frees the channel and another program exports
# it: the record is of an earlier export, and the channel is not taken.
fresh
as-monitor ./$program >"$out" 2>"$err" &
pid=$!
wait_for 100 lines_at_least 1
kill -KILL "$pid"
wait "$pid"
echo 0 >"$pwm/pwm0/enable" && echo 0 >"$pwm/unexport" && echo 0 >"$pwm/export"
env as-monitor ./$program >/tmp/case.out 2>/tmp/case.err
check "another program's export after a killed monitor's: refused" \
  "$program: cannot export PWM channel $chip:0: Device or resource busy (another program or driver holds the channel)" \
  "$(cat /tmp/case.err)"
check_true "another program's export: left exported" exported
echo 0 >"$pwm/unexport"

# What the service's ExecStopPost= does: after a killed monitor, the
# channel released (duty 0, disabled, unexported) without a start; with no
# monitor's channel exported, nothing.
fresh
as-monitor ./$program >"$out" 2>"$err" &
pid=$!
wait_for 100 lines_at_least 1
kill -KILL "$pid"
wait "$pid"
echo x >"$log"
status=0
TCS_LINUX_PWM_RELEASE=1 as-monitor ./$program >/tmp/case.out 2>/tmp/case.err || status=$?
check "release after SIGKILL: status, output" "0||" "$status|$(cat /tmp/case.out)|$(cat /tmp/case.err)"
check "release after SIGKILL: duty 0, then disabled" "1 10000000 0|0 10000000 0" "$(states)"
check_true "release after SIGKILL: unexported" not_exported
check_true "release after SIGKILL: the record removed" [ ! -e "$record" ]
echo 0 >"$pwm/export"
status=0
TCS_LINUX_PWM_RELEASE=1 as-monitor ./$program >/tmp/case.out 2>/tmp/case.err || status=$?
check "release with another program's channel: nothing" "0|||yes" \
  "$status|$(cat /tmp/case.out)|$(cat /tmp/case.err)|$(exported && echo yes)"
echo 0 >"$pwm/unexport"

# Killed in its wait for udev (the channel's files never given): the record
# is there from the export on, and the next start takes the channel back.
: >/run/pwm-access-chips-only
rm -f "$record"
fresh
as-monitor ./$program >"$out" 2>"$err" &
pid=$!
# The record follows the export by a few system calls: the kill comes
# after both.
wait_for 100 test -e "$record"
check_true "in the wait for udev: exported, and recorded" exported
killed=$pid
kill -KILL "$pid"
wait "$pid"
rm /run/pwm-access-chips-only
fresh
as-monitor ./$program >"$out" 2>"$err" &
pid=$!
wait_for 100 lines_at_least 1
check "killed in the wait for udev: the next start takes the channel back" \
  "$program: took back PWM channel $chip:0, left exported by monitor process $killed, which no longer runs" \
  "$(cat "$err")"
stop_monitor INT "$pid"
check_true "killed in the wait for udev: the channel free after the stop" not_exported

# A monitor run by root and killed: its record is root's, which the user
# cannot replace in /run/lock; the user's monitor takes the channel back
# all the same, and records its own export in its own file.
fresh
./$program >"$out" 2>"$err" &
pid=$!
wait_for 100 lines_at_least 1
killed=$pid
kill -KILL "$pid"
wait "$pid"
check_true "root's monitor killed: its record" grep -q "^$killed " /run/lock/tcs34725-monitor-$chip-0-uid0
fresh
as-monitor ./$program >"$out" 2>"$err" &
pid=$!
wait_for 100 lines_at_least 1
check "root's monitor killed: the user's start takes the channel back" \
  "$program: took back PWM channel $chip:0, left exported by monitor process $killed, which no longer runs" \
  "$(cat "$err")"
check_true "root's monitor killed: the user's own record" grep -q "^$pid " "$record"
stop_monitor INT "$pid"
check_true "root's monitor killed: the user's stop frees the channel" not_exported
rm -f /run/lock/tcs34725-monitor-$chip-0-uid0

# A channel left inversed and enabled by an earlier user: disabled, set
# normal (the test chip, like many, takes a polarity only while disabled),
# then started as always.
echo 0 >"$pwm/export" && echo 10000000 >"$pwm/pwm0/period" && echo 1000000 >"$pwm/pwm0/duty_cycle" &&
  echo inversed >"$pwm/pwm0/polarity" && echo 1 >"$pwm/pwm0/enable" && echo 0 >"$pwm/unexport"
fresh
as-monitor ./$program >"$out" 2>"$err" &
pid=$!
wait_for 100 lines_at_least 1
check "left inversed: normal, enabled at duty 60" "normal 1 6000000" \
  "$(cat "$pwm/pwm0/polarity") $(cat "$pwm/pwm0/enable") $(cat "$pwm/pwm0/duty_cycle")"
stop_monitor INT "$pid"
check "left inversed: nothing on standard error" "" "$(cat "$err")"

# A start-up failure (no sensor), with a duty longer than the program's period
# left on the channel by an earlier user: the duty is cleared first, and the
# light goes off and the channel back at the exit.
echo 0 >"$pwm/export" && echo 20000000 >"$pwm/pwm0/period" && echo 15000000 >"$pwm/pwm0/duty_cycle" &&
  echo 0 >"$pwm/unexport"
echo x >"$log"
set_reg 0x92 0x00
as-monitor ./$program >"$out" 2>"$err"
check "start-up failure: its message" "$(printf 'set wiringPi lib success  !!! \r\nTCS34725 initialization error!!\r')" \
  "$(cat "$out")"
check "start-up failure: duty cleared, period, duty, enable, then duty 0 and disabled" \
  "0 20000000 0|0 10000000 0|0 10000000 1000000|1 10000000 1000000|1 10000000 0|0 10000000 0" "$(states)"
check_true "start-up failure: the channel unexported" not_exported
set_reg 0x92 0x44

# expect NAME STDERR [VARIABLE=VALUE...]: the monitor as the user ends with
# status 1 after the library set-up message and one line on standard error,
# GPIO18 untouched and no channel left exported.
expect() {
  name=$1 stderr=$2
  shift 2
  actual=0
  env "$@" as-monitor ./$program >/tmp/case.out 2>/tmp/case.err || actual=$?
  check "$name: exit status" 1 "$actual"
  check "$name: standard output" "$(printf "$ok_setup")" "$(cat /tmp/case.out)"
  check "$name: standard error" "$program: $stderr" "$(cat /tmp/case.err)"
  check "$name: GPIO18 never requested" "input 0" "$(cat "$light_line/direction") $(cat "$light_line/changes")"
  check_true "$name: no channel left exported" not_exported
}

not_given="not writable by the group gpio: the package's udev rule must give the PWM chips to it"
expect "no such chip" \
  "cannot export PWM channel pwmchip9:0: No such file or directory (no PWM chip pwmchip9 in /sys/class/pwm; on a Raspberry Pi, dtoverlay=pwm,pin=18,func=2 in config.txt makes one)" \
  TCS_LINUX_LIGHT_PWM=pwmchip9:0
expect "no such channel" \
  "cannot export PWM channel $chip:2: No such device ($chip has 2 channels, from 0)" \
  "TCS_LINUX_LIGHT_PWM=$chip:2"

echo 0 >"$pwm/export"
echo x >"$log"
env as-monitor ./$program >/tmp/case.out 2>/tmp/case.err
check "channel busy: standard error" \
  "$program: cannot export PWM channel $chip:0: Device or resource busy (another program or driver holds the channel)" \
  "$(cat /tmp/case.err)"
check "channel busy: the other user's channel left alone" "yes " "$(exported && echo yes) $(states)"
echo 0 >"$pwm/unexport"

chmod g-w "$pwm/export"
expect "export the user may not write" \
  "cannot export PWM channel $chip:0: Permission denied ($pwm/export is root:gpio 0200, $not_given)"
chmod g+w "$pwm/export"
# The package installed while the chip was there, without a udev trigger
# for it: the chip's files still root's.
chgrp root "$pwm/export"
expect "export still root's" \
  "cannot export PWM channel $chip:0: Permission denied ($pwm/export is root:root 0220, $not_given)"
chgrp gpio "$pwm/export"

# The rule gives the chip but never the channel: the monitor waits its bound.
: >/run/pwm-access-chips-only
expect "channel files never given to the group" \
  "cannot open $pwm/pwm0/period for writing: Permission denied (after 5000 polls of 1 ms; $pwm/pwm0/period is root:root 0644, $not_given)"
rm /run/pwm-access-chips-only

# A period the chip refuses. The kernel hands the chip a state only where it
# differs from the one it holds: with another period held, the period's write
# is refused; with the program's period held from the runs before (at duty 0,
# disabled, as the exit leaves it), the duty's.
limit=/sys/module/tcs_test_pwm/parameters/max_period_ns
echo 5000000 >$limit
expect "a period the chip refuses, held from before" \
  "cannot set the duty of PWM channel $chip:0 to 1000000 ns: Invalid argument (the chip does not offer this period)"
echo 0 >$limit
echo 0 >"$pwm/export" && echo 4000000 >"$pwm/pwm0/period" && echo 0 >"$pwm/unexport"
echo 5000000 >$limit
expect "a period the chip refuses" \
  "cannot set the period of PWM channel $chip:0 to 10000000 ns: Invalid argument (the chip does not offer this period)"
echo 0 >$limit

# The chip removed while the monitor runs (last: the chip is gone for good):
# noticed within 2 s, one line, status 1.
fresh
as-monitor ./$program >"$out" 2>"$err" &
pid=$!
wait_for 100 lines_at_least 1
rmmod -f tcs_test_pwm
await_exit 20 "$pid"
if [ "$status" = killed ]; then
  fail "the PWM chip removed: the monitor ends within 2 s"
else
  check "the PWM chip removed: exit status" 1 "$status"
fi
check "the PWM chip removed: one line" \
  "$program: cannot read PWM channel $chip:0: No such device (its PWM chip is gone)" "$(cat "$err")"
check "the PWM chip removed: the last byte is a line end" '\n' "$(tail -c 1 "$out" | od -An -c | tr -d ' ')"

finish
