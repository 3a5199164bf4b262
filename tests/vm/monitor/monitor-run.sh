#!/bin/sh
# tcs34725-monitor-linux against the real kernel, run by the unprivileged user:
# the sensor is the I2C stub preloaded with known counts, its interrupt output
# the test GPIO chip's GPIO17 (driven by this script), the light GPIO18. One
# run of the monitor shows its exact output lines with the line high and low,
# the register writes of start-up, of the loop and of the interrupt clear as
# the bus kept them, the two lines as the program requested them, the light's
# PWM at duty 60, and a clean stop on SIGINT.
# shellcheck source=tests/vm/monitor/checks.sh
. ./checks.sh

out=/tmp/monitor.out
err=/tmp/monitor.err
int_line=$TCS_VM_GPIO/GPIO17
light_line=$TCS_VM_GPIO/GPIO18

header1=$(printf 'set wiringPi lib success  !!! \r')
header2=$(printf 'TCS34725 initialization success!!\r')
line0=$(scene_line 0)
line1=$(scene_line 1)

preload_scene
set_reg 0xe6 0x5a        # interrupt clear: the program writes 0x00 only on an interrupt

count() { grep -c -F -x -e "$1" "$out"; }
lines_at_least() { [ "$(count "$2")" -ge "$1" ]; }

export TCS_LINUX_I2C_BUS="$TCS_VM_I2C_BUS"
as-monitor ./tcs34725-monitor-linux >"$out" 2>"$err" &
pid=$!

# as-monitor's su and sh exec in turn: the background pid becomes the
# monitor's own, the one SIGINT must reach.
runs_monitor() { [ "$(readlink "/proc/$pid/exe")" = /test/tcs34725-monitor-linux ]; }
wait_for 50 runs_monitor
check "the background pid is the monitor's" /test/tcs34725-monitor-linux "$(readlink "/proc/$pid/exe")"
check "it runs as the user monitor" 1000 "$(awk '/^Uid:/ { print $2 }' "/proc/$pid/status")"

# Three measurements: the loop has rewritten the thresholds by then.
wait_for 100 lines_at_least 3 "$line0"
check "first output line" "$header1" "$(sed -n 1p "$out")"
check "second output line" "$header2" "$(sed -n 2p "$out")"
check "measurement line with GPIO17 high" "$line0" "$(sed -n 3p "$out")"
check "every line so far is a header or that line" 0 \
  "$(grep -c -v -F -x -e "$header1" -e "$header2" -e "$line0" "$out")"

# i2c-stub keeps the last value written per command byte.
check "ATIME 0x81: 154 ms" 0xc0 "$(reg 0x81)"
check "CONTROL 0x8f: gain 60x" 0x03 "$(reg 0x8f)"
check "PERS 0x8c: two cycles" 0x02 "$(reg 0x8c)"
check "ENABLE 0x80: PON, AEN, then AIEN by read-modify-write" 0x13 "$(reg 0x80)"
check "AILTL 0x84 as the loop writes it" 0xff "$(reg 0x84)"
check "AILTH 0x85 as the loop writes it" 0x0c "$(reg 0x85)"
check "AIHTL 0x86" 0x00 "$(reg 0x86)"
check "AIHTH 0x87" 0xff "$(reg 0x87)"
check "no interrupt clear while GPIO17 is high" 0x5a "$(reg 0xe6)"

check "GPIO17 bias" pull-up "$(cat "$int_line/bias")"
check "GPIO17 direction" input "$(cat "$int_line/direction")"
check "GPIO17 reads its pull-up" 1 "$(cat "$int_line/level")"
check "GPIO18 direction" output "$(cat "$light_line/direction")"

# The light has been at 60 since before the first measurement.
echo x >"$light_line/changes"
changes_at_least() { [ "$(cat "$light_line/changes")" -ge "$1" ]; }
wait_for 100 changes_at_least 60
first=$(cat "$light_line/changes")
wait_for 100 changes_at_least $((first + 100))
second=$(cat "$light_line/changes")
check_true "GPIO18 keeps toggling ($first, then $second changes)" [ "$second" -gt "$first" ]
# shellcheck disable=SC2046 # three words: periods, median period, median duty
set -- $(awk -f pwm-edges.awk "$light_line/edges" | awk '{ print $2, $4, $6 }')
check_true "GPIO18 whole periods recorded ($1)" [ "$1" -ge 40 ]
check_true "GPIO18 median period about 10 ms ($2 ms)" awk "BEGIN { exit !($2 > 9 && $2 < 11) }"
check_true "GPIO18 median duty about 60 % ($3)" awk "BEGIN { exit !($3 > 55 && $3 < 65) }"

# The sensor asserts its interrupt: the line goes low. PERS is set aside first
# so that the interrupt path's own rewrite of it shows.
set_reg 0x8c 0x00
echo 0 >"$int_line/drive"
check "GPIO17 driven low" 0 "$(cat "$int_line/level")"
wait_for 100 lines_at_least 2 "$line1"
check "measurement line with GPIO17 low" "$line1" "$(grep -F -x -e "$line1" "$out" | head -n 1)"
check "interrupt clear 0xe6 written" 0x00 "$(reg 0xe6)"
check "PERS 0x8c written again after the clear" 0x02 "$(reg 0x8c)"

# Released: the pull-up brings it back high.
ones=$(count "$line1")
echo none >"$int_line/drive"
back_high() { [ "$(sed -n '$p' "$out")" = "$line0" ] && [ "$(count "$line1")" -gt 0 ]; }
wait_for 100 back_high
check "GPIO17 released reads 1 again" 1 "$(cat "$int_line/level")"
check_true "Lux_Interrupt = 0 again after the release" back_high
check_true "no more '= 1' lines than while low, plus one in flight" [ "$(count "$line1")" -le $((ones + 1)) ]

# Ctrl-C: the handler lets the current line finish, then the stop message.
stop_monitor INT "$pid"
total=$(wc -l <"$out")
check "output ends with the stop message" "$(printf '\r\nHandler:Program stop\r')" "$(tail -n 2 "$out")"
check "the last byte is a line end" '\n' "$(tail -c 1 "$out" | od -An -c | tr -d ' ')"
check "only whole measurement lines between the headers and the stop" 0 \
  "$(sed -n "3,$((total - 2))p" "$out" | grep -c -v -F -x -e "$line0" -e "$line1")"
check "Lux_Interrupt high, then low, then high again" "0 1 0" \
  "$(sed -n "3,$((total - 2))p" "$out" | sed 's/.*= \([01]\).*/\1/' | uniq | tr '\n' ' ' | sed 's/ $//')"
check "nothing on standard error" "" "$(cat "$err")"

finish
