#!/bin/sh
# Guest side of the VM rig's smoke test: the I2C stub at 0x29 answers what a
# test preloads, through busybox's i2c tools and through libi2c; the test GPIO
# chip's GPIO17 reads its pull-up and what the test drives onto it; an
# output's level changes are counted and time-stamped; the unprivileged user
# reaches both devices. Prints one line per check and ends non-zero on a miss.

bus=$TCS_VM_I2C_BUS_NUMBER
dev=$TCS_VM_I2C_BUS
addr=$TCS_VM_I2C_ADDRESS
passed=0
failed=0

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

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
