#!/bin/sh
# Every example of tcs34725-monitor-linux's manual page, taken from the page
# itself (packaging/man/tcs34725-monitor-linux.h2m), run as it is written by
# the unprivileged user, shows what its text says. A row here for each,
# keyed by the example's exact text: an example without a row, or a row the
# page no longer has, fails. Where an example names a device the rig numbers
# otherwise, the rig's stands in for it (a link of that name) during that
# example only, so that a setting the monitor ignored would find nothing.
# shellcheck source=tests/vm/monitor/checks.sh
. ./checks.sh

page=tcs34725-monitor-linux.h2m
out=/tmp/example.out
err=/tmp/example.err
int_line=$TCS_VM_GPIO/GPIO17
light_line=$TCS_VM_GPIO/GPIO18
pwm=/sys/class/pwm/pwmchip0
pwm_log=$TCS_VM_PWM/log

header1=$(printf 'set wiringPi lib success  !!! \r')
header2=$(printf 'TCS34725 initialization success!!\r')
stop=$(printf '\r\nHandler:Program stop\r')
line0=$(scene_line 0)
line1=$(scene_line 1)

# The commands of the page's EXAMPLES: the .B line after each .TP, as the
# simulated monitor's page is read by the host's test, and as a reader sees
# them: without the \% that keeps a name whole at the end of a line.
awk '/^\[/ { examples = $0 == "[EXAMPLES]"; next }
     examples && $0 == ".TP" { after_tp = 1; next }
     examples && after_tp && /^\.B / { command = substr($0, 4); gsub(/\\%/, "", command); print command; after_tp = 0 }' \
  "$page" >/tmp/examples

# The rows: each example's exact text. The service's is run where the
# service is, by vm_service (tests/vm/system), and only checked here to be
# still exactly that.
defaults='tcs34725-monitor-linux'
once='TCS_LINUX_I2C_BUS=3 TCS_LINUX_INT_LINE=gpiochip0:4 tcs34725-monitor-linux --once'
csv_pwm='TCS_LINUX_LIGHT_PWM=pwmchip0:0 tcs34725-monitor-linux --format=csv --interval=10'
service='sudo systemctl enable --now tcs34725-monitor'
check "the page's examples are the rows here" \
  "$(printf '%s\n' "$defaults" "$once" "$csv_pwm" "$service" | sort)" "$(sort /tmp/examples)"
check "the service's example, run by vm_service, is still exactly that" yes \
  "$(grep -q -x -F -e "$service" /tmp/examples && echo yes)"

# stand_in NAME DEVICE: NAME, a device an example names, is the rig's DEVICE
# until take_back NAME. A device of that name the rig has (the board's own
# GPIO chip on armhf) is set aside meanwhile.
stand_in() {
  [ "$1" = "$2" ] && return
  [ ! -e "$1" ] || mv "$1" "$1.aside"
  ln -s "$2" "$1"
}
take_back() {
  [ ! -L "$1" ] || rm "$1"
  [ ! -e "$1.aside" ] || mv "$1.aside" "$1"
}

# start TEXT: the example as a user's shell runs it, as the user monitor, in
# the background (its pid in $pid); exec, so that the pid is the monitor's.
start() {
  printf '#!/bin/sh\nexec env %s\n' "$1" >/tmp/example
  chmod 755 /tmp/example
  : >"$out"
  : >"$err"
  as-monitor /tmp/example >"$out" 2>"$err" &
  pid=$!
}
count() { grep -c -F -x -e "$1" "$out"; }
lines_at_least() { [ "$(count "$2")" -ge "$1" ]; }
last_line_is() { [ "$(sed -n '$p' "$out")" = "$1" ]; }
changes_at_least() { [ "$(cat "$light_line/changes")" -ge "$1" ]; }
not_exported() { [ ! -e "$pwm/pwm0" ]; }
records_at_least() { [ "$(wc -l <"$out")" -gt "$1" ]; }
within() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }
# An RFC 3339 time as seconds since the epoch.
seconds() { date -u -d "$(printf '%s' "$1" | sed 's/T/ /; s/\..*//')" +%s; }

# "Measure on /dev/i2c-1, the interrupt on GPIO17 and the light on GPIO18,
# until Ctrl-C": the scene's lines, an interrupt driven on GPIO17 shown and
# gone again, the light's software PWM at duty 60 on GPIO18, and the stop.
example_defaults() {
  ex=$1
  stand_in /dev/i2c-1 "$TCS_VM_I2C_BUS"
  start "$1"
  wait_for 100 lines_at_least 2 "$line0"
  check "$ex: the bus's measurement lines" "$header1|$header2|$line0|$line0" \
    "$(sed -n '1,4p' "$out" | tr '\n' '|' | sed 's/|$//')"
  check "$ex: GPIO17 an input with pull-up" "input pull-up" \
    "$(cat "$int_line/direction") $(cat "$int_line/bias")"
  echo 0 >"$int_line/drive"
  wait_for 100 lines_at_least 1 "$line1"
  check_true "$ex: GPIO17 driven low, Lux_Interrupt = 1" lines_at_least 1 "$line1"
  echo none >"$int_line/drive"
  wait_for 100 last_line_is "$line0"
  check_true "$ex: GPIO17 released, Lux_Interrupt = 0 again" last_line_is "$line0"
  echo x >"$light_line/changes"
  wait_for 100 changes_at_least 60
  # shellcheck disable=SC2046 # two words: median period, median duty
  set -- $(awk -f pwm-edges.awk "$light_line/edges" | awk '{ print $4, $6 }')
  check_true "$ex: the light on GPIO18, a period of about 10 ms ($1 ms)" \
    awk "BEGIN { exit !($1 > 9 && $1 < 11) }"
  check_true "$ex: the light on GPIO18 at a duty of about 60 % ($2)" \
    awk "BEGIN { exit !($2 > 55 && $2 < 65) }"
  stop_monitor INT "$pid"
  check "$ex: the stop message last" "$stop" "$(tail -n 2 "$out")"
  check "$ex: the light off after the stop" 0 "$(cat "$light_line/level")"
  check "$ex: nothing on standard error" "" "$(cat "$err")"
  take_back /dev/i2c-1
}

# "One line from the sensor on /dev/i2c-3, its interrupt on line 4 of
# gpiochip0": the scene is below the monitor's low threshold, so the sensor
# holds that line low, and the one line says so.
example_once() {
  ex=$1
  stand_in /dev/i2c-3 "$TCS_VM_I2C_BUS"
  stand_in /dev/gpiochip0 "$TCS_VM_GPIO_CHIP"
  echo 0 >"$TCS_VM_GPIO/GPIO4/drive"
  start "$1"
  await_exit 100 "$pid"
  check "$ex: exit status" 0 "$status"
  check "$ex: the start-up messages and one line, asserted" "$header1|$header2|$line1" \
    "$(tr '\n' '|' <"$out" | sed 's/|$//')"
  check "$ex: line 4 an input with pull-up" "input pull-up" \
    "$(cat "$TCS_VM_GPIO/GPIO4/direction") $(cat "$TCS_VM_GPIO/GPIO4/bias")"
  check "$ex: nothing on standard error" "" "$(cat "$err")"
  echo none >"$TCS_VM_GPIO/GPIO4/drive"
  take_back /dev/gpiochip0
  take_back /dev/i2c-3
}

# "A CSV record every 10 s (at :00, :10, :20 and so on) until Ctrl-C, the
# light on the kernel's PWM: channel 0 of pwmchip0": the header, two records
# of the scene, the second of a whole interval, at ends on whole multiples of
# 10 s, 10 s apart; the light at duty 60 on the chip and never on GPIO18;
# at the stop the channel off and given back.
example_csv_pwm() {
  ex=$1
  # Where the monitor records its export, as a Debian system has it.
  mkdir -p /run/lock && chmod 1777 /run/lock
  stand_in /dev/i2c-1 "$TCS_VM_I2C_BUS"
  echo x >"$pwm_log"
  echo x >"$light_line/changes"
  start "$1"
  wait_for 300 records_at_least 2
  check "$ex: the CSV header" \
    "time,clear,red,green,blue,samples,illuminance_lx,cct_k,saturated,gain,integration_ms,interrupt,rgb888" \
    "$(sed -n 1p "$out")"
  for n in 1 2; do
    check "$ex: record $n, the scene's" "1800.0,1000.0,500.0,250.0,17.7,2343,false,60,153.6,false,#F96B24" \
      "$(sed -n "$((n + 1))p" "$out" | cut -d, -f2-5,7-)"
  done
  first=$(sed -n 2p "$out" | cut -d, -f1)
  second=$(sed -n 3p "$out" | cut -d, -f1)
  check "$ex: the records' ends on whole multiples of 10 s" "0.000Z 0.000Z" \
    "$(printf '%s' "$first" | cut -c19-) $(printf '%s' "$second" | cut -c19-)"
  check "$ex: the records' ends 10 s apart ($first, $second)" 10 $(($(seconds "$second") - $(seconds "$first")))
  samples=$(sed -n 3p "$out" | cut -d, -f6)
  check_true "$ex: a whole interval holds 10 s of acquisitions of 154 ms ($samples)" within "$samples" 60 66
  check "$ex: the channel enabled at a period of 10 ms and a duty of 6 ms" "1 10000000 6000000" \
    "$(cat "$pwm/pwm0/enable") $(cat "$pwm/pwm0/period") $(cat "$pwm/pwm0/duty_cycle")"
  check "$ex: GPIO18 never driven" 0 "$(cat "$light_line/changes")"
  stop_monitor INT "$pid"
  check "$ex: only the header and the records on standard output" 0 \
    "$(tail -n +2 "$out" | grep -c -v -x '[0-9-]*T[0-9:.]*Z,1800\.0,.*,#F96B24')"
  check "$ex: the start-up messages and the stop on standard error" \
    "$(printf '%s\n%s\n%s' "$header1" "$header2" "$stop")" "$(cat "$err")"
  check "$ex: at the stop, duty 0, then disabled" "1 10000000 0|0 10000000 0" \
    "$(cut -d' ' -f2- "$pwm_log" | tail -n 2 | tr '\n' '|' | sed 's/|$//')"
  check_true "$ex: at the stop, the channel unexported" not_exported
  take_back /dev/i2c-1
}

preload_scene
while IFS= read -r example <&3; do
  case "$example" in
    "$defaults") example_defaults "$example" ;;
    "$once") example_once "$example" ;;
    "$csv_pwm") example_csv_pwm "$example" ;;
    "$service") echo "# $example: run by vm_service" ;;
    *) fail "an example without a row here: $example" ;;
  esac
done 3</tmp/examples

finish
