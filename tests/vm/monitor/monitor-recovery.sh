#!/bin/sh
# tcs34725-monitor-linux against the real kernel when the world around it goes
# wrong, run by the unprivileged user: the sensor's integration time and gain
# changed alone while it runs, ENABLE left as it is (it notices within 2 s,
# says so and configures the sensor again; real lines follow); the sensor's
# registers back at their power-on values while it runs (the same); SIGTERM
# (the stop of SIGINT); and standard output on a small file system that fills
# up (one line on standard error, status 1). The two losses are told by two
# runs: a second loss within 10 s of the first would be held back.
# shellcheck source=tests/vm/monitor/checks.sh
. ./checks.sh

program=tcs34725-monitor-linux
out=/tmp/recovery.out
err=/tmp/recovery.err

line0=$(scene_line 0)
lost="$program: sensor at address 0x29 lost its configuration (ENABLE 0x00, ATIME 0xFF, CONTROL 0x00, PERS 0x00): configuring it again"
range_lost="$program: sensor at address 0x29 lost its configuration (ENABLE 0x13, ATIME 0xFF, CONTROL 0x00): configuring it again"

preload_scene

count() { grep -c -F -x -e "$1" "$out"; }
lines_at_least() { [ "$(count "$2")" -ge "$1" ]; }

export TCS_LINUX_I2C_BUS="$TCS_VM_I2C_BUS"
runs_monitor() { [ "$(readlink "/proc/$pid/exe")" = /test/$program ]; }
start_monitor() {
  as-monitor ./$program >"$out" 2>"$err" &
  pid=$!
  wait_for 50 runs_monitor
  wait_for 100 lines_at_least 3 "$line0"
  check "configured at start-up: ENABLE" 0x13 "$(reg 0x80)"
}
# lines_after N: N lines or more since line $after, each the scene's.
lines_after() { [ "$(sed -n "$((after + 1)),\$p" "$out" | grep -c -F -x -e "$line0")" -ge "$1" ]; }
# set_block FIRST VALUE...: one I2C block write from register FIRST on, one
# transfer, so that the monitor sees all of it or none of it.
set_block() {
  first=$1
  shift
  i2cset -y "$TCS_VM_I2C_BUS_NUMBER" "$TCS_VM_I2C_ADDRESS" "$first" "$@" i
}
only_real_after() {
  check "$1" 0 "$(sed -n "$((after + 1)),\$p" "$out" | grep -c -v -F -x -e "$line0")"
}

# Integration time and gain at their power-on values, ENABLE untouched: what
# a reset during the start-up once left unnoticed for good.
start_monitor
between=""
for r in 0x82 0x83 0x84 0x85 0x86 0x87 0x88 0x89 0x8a 0x8b 0x8c 0x8d 0x8e; do
  between="$between $(reg $r)"
done
# shellcheck disable=SC2086 # one value a word
set_block 0x81 0xff $between 0x00
range_told() { grep -q -F -x -e "$range_lost" "$err"; }
check_true "ATIME and CONTROL changed alone: told within 2 s" wait_for 20 range_told
check "ATIME and CONTROL changed alone: standard error" "$range_lost" "$(cat "$err")"
check "ATIME 0x81 written again: 154 ms" 0xc0 "$(reg 0x81)"
check "CONTROL 0x8f written again: 60x" 0x03 "$(reg 0x8f)"
check "ENABLE 0x80 as it was" 0x13 "$(reg 0x80)"
after=$(wc -l <"$out")
wait_for 100 lines_after 3
only_real_after "ATIME and CONTROL changed alone: only real lines after"
stop_monitor INT "$pid"

start_monitor

# A power cycle: the registers the program configures go back to their
# power-on values (ENABLE 0x00, ATIME and WTIME 0xff, the rest 0), all at
# once. The stub's count registers keep their values, as a sensor's do again
# once its first conversion after the new configuration is complete.
set_block 0x80 0x00 0xff 0x00 0xff 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00
told() { grep -q -F -x -e "$lost" "$err"; }
check_true "power-on values: told within 2 s" wait_for 20 told
check "the lost configuration is told on standard error" "$lost" "$(cat "$err")"
check "ENABLE 0x80 written again: PON, AEN, AIEN" 0x13 "$(reg 0x80)"
check "ATIME 0x81 written again: 154 ms" 0xc0 "$(reg 0x81)"
check "CONTROL 0x8f written again: 60x" 0x03 "$(reg 0x8f)"
check "PERS 0x8c written again" 0x02 "$(reg 0x8c)"

after=$(wc -l <"$out")
wait_for 100 lines_after 3
only_real_after "only real lines after the configuration is written again"

# SIGTERM: the stop of Ctrl-C, with its message and status 0.
stop_monitor TERM "$pid"
check "output ends with the stop message after SIGTERM" "$(printf '\r\nHandler:Program stop\r')" "$(tail -n 2 "$out")"
check "the last byte is a line end" '\n' "$(tail -c 1 "$out" | od -An -c | tr -d ' ')"
check "standard error: only the lost configuration" "$lost" "$(cat "$err")"

# A file system of one page, its file of output filled to 296 bytes short of
# it: the start-up lines and a few measurement lines fit, the next write does
# not.
small=/tmp/small
mkdir -p "$small"
mount -t tmpfs -o size=4k,mode=1777 tmpfs "$small"
dd if=/dev/zero of="$small/out" bs=3800 count=1 2>/dev/null
chown monitor "$small/out"
status=0
as-monitor ./$program >>"$small/out" 2>"$err" || status=$?
check "full file system: exit status" 1 "$status"
check "full file system: one line on standard error" \
  "$program: cannot write standard output: No space left on device" "$(cat "$err")"
check "full file system: the output file fills it" 4096 "$(wc -c <"$small/out")"
check "full file system: the start-up lines, then measurement lines" \
  "$(printf 'set wiringPi lib success  !!! \r\nTCS34725 initialization success!!\r\n%s' "$line0")" \
  "$(tail -c 296 "$small/out" | head -n 3)"
check "full file system: the sensor as a stop leaves it" 0x13 "$(reg 0x80)"
umount "$small"

finish
