#!/bin/sh
# tcs34725-monitor-linux with the automatic range against the real kernel, run
# by the unprivileged user: the stub's counts at full scale step the range
# down at once to 1x and 24 ms, and it stays there while they do; counts of a
# dim light then bring it up to the most sensitive range, 60x and 614.4 ms.
# Each change is the ATIME and CONTROL writes alone: ENABLE, PERS and the
# thresholds keep what the start-up and the loop wrote, and no change is taken
# for a lost configuration. Every line is a whole demonstration line of the
# counts in force.
# shellcheck source=tests/vm/monitor/checks.sh
. ./checks.sh

program=tcs34725-monitor-linux
out=/tmp/auto-range.out
err=/tmp/auto-range.err

header1=$(printf 'set wiringPi lib success  !!! \r')
header2=$(printf 'TCS34725 initialization success!!\r')
full=$(printf ' RGB888 :R=253   G=253  B=253   RGB888=0XFDFDFD  RGB565=0XFFFF  rgb=ffff Lux_Interrupt = 0\r')
dim=$(printf ' RGB888 :R=249   G=107  B=36   RGB888=0XF96B24  RGB565=0XFB44  rgb=3e8 Lux_Interrupt = 0\r')

preload_scene
# Every channel at the full scale of 154 ms: saturated.
set_reg 0xb4 0xffff w
set_reg 0xb6 0xffff w
set_reg 0xb8 0xffff w
set_reg 0xba 0xffff w

count() { grep -c -F -x -e "$1" "$out"; }
lines_at_least() { [ "$(count "$2")" -ge "$1" ]; }
range_is() { [ "$(reg 0x81)" = "$1" ] && [ "$(reg 0x8f)" = "$2" ]; }

export TCS_LINUX_I2C_BUS="$TCS_VM_I2C_BUS"
TCS_AUTO_RANGE=1 as-monitor ./$program >"$out" 2>"$err" &
pid=$!
runs_monitor() { [ "$(readlink "/proc/$pid/exe")" = /test/$program ]; }
wait_for 50 runs_monitor

check_true "saturated: stepped down to 1x, 24 ms" wait_for 100 range_is 0xf6 0x00
wait_for 100 lines_at_least 3 "$full"
check "ATIME 0x81 stays at 24 ms while saturated" 0xf6 "$(reg 0x81)"
check "CONTROL 0x8f stays at 1x while saturated" 0x00 "$(reg 0x8f)"
check "ENABLE 0x80 as the start-up left it" 0x13 "$(reg 0x80)"
check "PERS 0x8c as the start-up left it" 0x02 "$(reg 0x8c)"
check "AILTH 0x85 as the loop writes it" 0x0c "$(reg 0x85)"

# A dim light: clear 1000, red 500, green 250, blue 125. The stub's counts do
# not follow the range, so the range climbs to the most sensitive and stays.
set_reg 0xb4 0x03e8 w
set_reg 0xb6 0x01f4 w
set_reg 0xb8 0x00fa w
set_reg 0xba 0x007d w
check_true "dim: up to 60x, 614.4 ms" wait_for 200 range_is 0x00 0x03
wait_for 100 lines_at_least 2 "$dim"
check "ENABLE 0x80 still as the start-up left it" 0x13 "$(reg 0x80)"

stop_monitor INT "$pid"
total=$(wc -l <"$out")
check "first output line" "$header1" "$(sed -n 1p "$out")"
check "second output line" "$header2" "$(sed -n 2p "$out")"
check "output ends with the stop message" "$(printf '\r\nHandler:Program stop\r')" "$(tail -n 2 "$out")"
# The first line is the acquisition before the first conversion: the stub
# holds its counts from the start, so it reads full scale too. A line read
# while this script rewrote the four channels one by one may mix them: at
# most one for each of the three mixed states.
body=/tmp/auto-range.body
sed -n "3,$((total - 2))p" "$out" >"$body"
check_true "only whole lines of the counts in force, but for at most 3 mixed ones" \
  [ "$(grep -c -v -F -x -e "$full" -e "$dim" "$body")" -le 3 ]
check_true "every line is a demonstration line" \
  [ "$(grep -c -v -x -e " RGB888 :R=[0-9]*   G=[0-9]*  B=[0-9]*   RGB888=0X[0-9A-F]*  RGB565=0X[0-9A-F]*  rgb=[0-9a-f]* Lux_Interrupt = [01]$cr" "$body")" -eq 0 ]
check "the full-scale lines, then the dim light's" "2 $full" \
  "$(grep -F -x -e "$full" -e "$dim" "$body" | uniq | wc -l) $(head -n 1 "$body")"
check "no range change taken for a lost configuration: nothing on standard error" "" "$(cat "$err")"

# Records: --auto-range, three in JSON Lines, at full scale again.
set_reg 0xb4 0xffff w
set_reg 0xb6 0xffff w
set_reg 0xb8 0xffff w
set_reg 0xba 0xffff w
records=/tmp/auto-range.jsonl
# busybox su takes options wherever they are: the monitor's own go through a
# script of their own.
run_records=/tmp/auto-range-records
printf '#!/bin/sh\nexec /test/%s --auto-range --format=jsonl --count=3\n' "$program" >"$run_records"
chmod 755 "$run_records"
as-monitor "$run_records" >"$records" 2>"$err" &
pid=$!
await_exit 200 "$pid"
check "records: status 0 after --count=3" 0 "$status"
check "records: only the start-up messages on standard error" "" \
  "$(grep -v -e 'initialization success' -e 'lib success' "$err")"
check "records: three" 3 "$(wc -l <"$records")"
# field N NAME: the field NAME of record N, as its text.
field() { sed -n "$1p" "$records" | sed "s/.*\"$2\":\([^,}]*\).*/\1/"; }
# range N: "saturated gain integration_ms" of record N.
range() { echo "$(field "$1" saturated) $(field "$1" gain) $(field "$1" integration_ms)"; }
check "record 1 at the start-up's range, saturated" "true 60 153.6" "$(range 1)"
check "record 2 at 1x, 24 ms, still saturated" "true 1 24.0" "$(range 2)"
check "record 3 at 1x, 24 ms, as long as the counts stay at full scale" "true 1 24.0" "$(range 3)"
check "records: ATIME 0x81 at 24 ms" 0xf6 "$(reg 0x81)"
check "records: CONTROL 0x8f at 1x" 0x00 "$(reg 0x8f)"

finish
