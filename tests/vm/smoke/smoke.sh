#!/bin/sh
# Guest side of the VM rig's smoke test: the I2C stub at 0x29 answers what a
# test preloads, through busybox's i2c tools and through libi2c; the test GPIO
# chip's GPIO17 reads its pull-up and what the test drives onto it; an
# output's level changes are counted and time-stamped; the unprivileged user
# reaches both devices; the test PWM chip records what it is given. Prints one line per check and ends non-zero on a miss.

bus=$TCS_VM_I2C_BUS_NUMBER
dev=$TCS_VM_I2C_BUS
addr=$TCS_VM_I2C_ADDRESS
passed=0
failed=0

# Polls COMMAND every 10 ms for up to SECONDS.
wait_for() {
  tries=$(($1 * 100))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    usleep 10000
  done
}

check() {
  name=$1 expected=$2 actual=$3
  if [ "$expected" = "$actual" ]; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name: expected '$expected', got '$actual'"
  fi
}

# The stub keeps one 16-bit register per command byte: 0x92 and 0xB2 are two;
# a byte transfer is the low byte of its register, and a word at 0xB4 does not
# reach into 0xB5 as the sensor's auto-increment would.
i2cset -y "$bus" "$addr" 0x92 0x44 b
i2cset -y "$bus" "$addr" 0xb4 0x1234 w
check "byte preloaded at 0x92 read through libi2c" 0x44 "$(./vm_probe i2c-read "$dev" "$addr" 0x92 byte)"
check "word preloaded at 0xb4 read through libi2c" 0x1234 "$(./vm_probe i2c-read "$dev" "$addr" 0xb4 word)"
check "0xb2 is a register of its own" 0x00 "$(i2cget -y "$bus" "$addr" 0xb2 b)"
check "a byte read at 0xb4 is the word's low byte" 0x34 "$(i2cget -y "$bus" "$addr" 0xb4 b)"
check "the word does not reach 0xb5" 0x00 "$(i2cget -y "$bus" "$addr" 0xb5 b)"
./vm_probe i2c-write "$dev" "$addr" 0x80 byte 0x1b
check "byte written through libi2c read back with i2cget" 0x1b "$(i2cget -y "$bus" "$addr" 0x80 b)"
check "no chip answers at 0x30" "" "$(./vm_probe i2c-read "$dev" 0x30 0x92 byte 2>/dev/null)"
check "user monitor reads the bus" 0x44 "$(as-monitor ./vm_probe i2c-read "$dev" "$addr" 0x92 byte)"

line=$TCS_VM_GPIO/GPIO17
check "GPIO17 is line 17 of the test chip" "${TCS_VM_GPIO_CHIP#/dev/} 17" "$(./vm_probe gpio-find GPIO17)"
check "no line named GPIO99" "" "$(./vm_probe gpio-find GPIO99 2>/dev/null)"
check "bias before any request" disabled "$(cat "$line/bias")"
check "input without bias reads 0" 0 "$(./vm_probe gpio-get GPIO17 as-is)"
check "input with pull-up reads 1" 1 "$(as-monitor ./vm_probe gpio-get GPIO17 pull-up)"
check "the request set the bias" pull-up "$(cat "$line/bias")"
check "direction" input "$(cat "$line/direction")"
echo 0 >"$line/drive"
check "driven low reads 0" 0 "$(as-monitor ./vm_probe gpio-get GPIO17 pull-up)"
check "drive reads back" 0 "$(cat "$line/drive")"
echo none >"$line/drive"
check "released reads its pull-up again" 1 "$(./vm_probe gpio-get GPIO17 pull-up)"
check "input with pull-down reads 0" 0 "$(./vm_probe gpio-get GPIO17 pull-down)"
check "pull-down bias" pull-down "$(cat "$line/bias")"
echo 1 >"$line/drive"
check "driven high beats the pull-down" 1 "$(./vm_probe gpio-get GPIO17 pull-down)"

out=$TCS_VM_GPIO/GPIO18
as-monitor ./vm_probe gpio-set GPIO18 1 0 1 1 0 1
check "output level changes counted" 5 "$(cat "$out/changes")"
check "output direction" output "$(cat "$out/direction")"
check "output level" 1 "$(cat "$out/level")"
check "edge levels, oldest first" "1 0 1 0 1" "$(cut -d' ' -f2 "$out/edges" | tr '\n' ' ' | sed 's/ $//')"
check "edge times rise" yes "$(cut -d' ' -f1 "$out/edges" | sort -n -c 2>/dev/null && echo yes)"
echo 0 >"$out/changes"
check "reset clears the count" 0 "$(cat "$out/changes")"
check "reset clears the edges" "" "$(cat "$out/edges")"

# Past the 4096 kept edges the record holds the latest ones, oldest first:
# levels 1 0 1 ... 0 from level 1 are 4999 changes, of which the 904th, to
# level 1, is the oldest kept.
# shellcheck disable=SC2046 # one argument per level
./vm_probe gpio-set GPIO18 $(seq 5000 | awk '{ print $1 % 2 }')
check "changes past the record's size" 4999 "$(cat "$out/changes")"
check "edges kept" 4096 "$(wc -l <"$out/edges")"
check "oldest kept edge" 1 "$(head -n 1 "$out/edges" | cut -d' ' -f2)"
check "newest edge" 0 "$(tail -n 1 "$out/edges" | cut -d' ' -f2)"
check "kept edge times rise" yes "$(cut -d' ' -f1 "$out/edges" | sort -n -c 2>/dev/null && echo yes)"

# The test PWM chip: every applied state in its log, as "<ns> <enabled>
# <period> <duty>"; the channel's files reach the group gpio a little after
# the export, as udev gives them on a board.
pwm=/sys/class/pwm/$TCS_VM_PWM_CHIP
log=$TCS_VM_PWM/log
check "the chip has two channels" 2 "$(cat "$pwm/npwm")"
check "the log is empty at load" "" "$(cat "$log")"
as-monitor sh -c "echo 1 >$pwm/export"
channel_writable() {
  as-monitor sh -c "test -w $pwm/pwm1/period && test -w $pwm/pwm1/duty_cycle && test -w $pwm/pwm1/enable"
}
check "the user may write the exported channel's files" yes "$(wait_for 5 channel_writable && echo yes)"
as-monitor sh -c "echo 10000000 >$pwm/pwm1/period && echo 4000000 >$pwm/pwm1/duty_cycle && echo 1 >$pwm/pwm1/enable"
check "applied states: period, duty, enable" "0 10000000 0|0 10000000 4000000|1 10000000 4000000" \
  "$(cut -d' ' -f2- "$log" | tr '\n' '|' | sed 's/|$//')"
check "log times rise" yes "$(cut -d' ' -f1 "$log" | sort -n -c 2>/dev/null && echo yes)"
check "get_state reads back" "10000000 4000000 1" \
  "$(cat "$pwm/pwm1/period") $(cat "$pwm/pwm1/duty_cycle") $(cat "$pwm/pwm1/enable")"
check "an exported channel is busy" "Device or resource busy" \
  "$(echo 1 2>&1 >"$pwm/export" | sed 's/.*: //')"
echo x >"$log"
check "a write clears the log" "" "$(cat "$log")"
echo 5000000 >/sys/module/tcs_test_pwm/parameters/max_period_ns
check "a period past max_period_ns is refused" "Invalid argument" \
  "$(echo 20000000 2>&1 >"$pwm/pwm1/period" | sed 's/.*: //')"
echo 0 >/sys/module/tcs_test_pwm/parameters/max_period_ns
as-monitor sh -c "echo 0 >$pwm/pwm1/enable && echo 1 >$pwm/unexport"
check "disabled, then unexported" "0 10000000 4000000" "$(cut -d' ' -f2- "$log")"
check "no channel left exported" no "$([ -e "$pwm/pwm1" ] && echo yes || echo no)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
