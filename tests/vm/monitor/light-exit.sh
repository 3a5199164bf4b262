#!/bin/sh
# What tcs34725-monitor-linux leaves on the light's line (the test GPIO chip's
# GPIO18) when it ends, run by the unprivileged user. Each way out is taken
# many times over: a line let go wherever it was in its period would be left
# high after 60 % of the stops at duty 60 and, at the duty 10 of start-up,
# after most failures that come within the first pulse. Then the light's chip
# goes away under a running light (light_only): status 1 after one line.
# shellcheck source=tests/vm/monitor/checks.sh
. ./checks.sh

program=tcs34725-monitor-linux
light=$TCS_VM_GPIO/GPIO18
runs=12
out=/tmp/exit.out
err=/tmp/exit.err
line=$(scene_line 0)

preload_scene
export TCS_LINUX_I2C_BUS="$TCS_VM_I2C_BUS"

measuring() { grep -q -F -x -e "$line" "$out"; }
toggling() { [ "$(cat "$light/changes")" -ge "$1" ]; }
# repeated WORD: WORD $runs times, each after a space.
repeated() { i=0 all=""; while [ "$i" -lt "$runs" ]; do all="$all $1" i=$((i + 1)); done; echo "$all"; }

# SIGINT while measuring, the light at 60 and toggling.
high=0 statuses="" ran=0
while [ "$ran" -lt "$runs" ]; do
  ran=$((ran + 1))
  echo x >"$light/changes"
  as-monitor ./$program >"$out" 2>"$err" &
  pid=$!
  wait_for 100 measuring && wait_for 50 toggling $((ran % 5 + 3))
  kill -INT "$pid"
  await_exit 50 "$pid"
  statuses="$statuses $status"
  [ "$(cat "$light/level")" = 0 ] || high=$((high + 1))
done
check "$runs stops on SIGINT: exit statuses" "$(repeated 0)" "$statuses"
check "GPIO18 high after how many of $runs stops on SIGINT" 0 "$high"
check "GPIO18 still an output after the stops" output "$(cat "$light/direction")"

# expect_low NAME STATUS [VARIABLE=VALUE...]: $runs start-ups that fail after
# the light has started, each with GPIO18 low after it; started counts the
# runs in which the light got as far as a pulse: all of them, as the library's
# set-up returns with the light on.
started=0
expect_low() {
  what=$1 want=$2
  shift 2
  high=0 statuses="" ran=0
  while [ "$ran" -lt "$runs" ]; do
    ran=$((ran + 1))
    echo x >"$light/changes"
    status=0
    env "$@" as-monitor ./$program >"$out" 2>"$err" || status=$?
    statuses="$statuses $status"
    [ "$(cat "$light/level")" = 0 ] || high=$((high + 1))
    [ "$(cat "$light/changes")" -eq 0 ] || started=$((started + 1))
  done
  check "$what: exit statuses" "$(repeated "$want")" "$statuses"
  check "$what: GPIO18 high after how many of $runs" 0 "$high"
}

# The interrupt line is requested right after the light started: a line
# that is not there fails within its first pulse.
expect_low "interrupt line not there" 1 "TCS_LINUX_INT_LINE=$TCS_VM_GPIO_CHIP:28"
set_reg 0x92 0x00
expect_low "sensor not recognised" 1
set_reg 0x92 0x44
check "runs in which the light went high before the failure" "$((2 * runs))" "$started"

# The light's chip goes away while it runs (last: the chip is gone for good).
echo x >"$light/changes"
as-monitor ./light_only 60 >"$out" 2>"$err" &
pid=$!
wait_for 100 toggling 20
check_true "light_only toggles GPIO18" toggling 20
rmmod -f tcs_test_gpio
await_exit 50 "$pid"
if [ "$status" = killed ]; then
  fail "the light's chip gone: light_only ends within 5 s"
else
  check "the light's chip gone: exit status" 1 "$status"
fi
check "the light's chip gone: standard error" \
  "light_only: cannot set GPIO line GPIO18 ($TCS_VM_GPIO_CHIP:18): No such device (its GPIO chip is gone)" "$(cat "$err")"

finish
