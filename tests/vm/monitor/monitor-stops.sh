#!/bin/sh
# Every way to stop tcs34725-monitor-linux, run by the unprivileged user, with
# the light on software PWM (the test GPIO chip's GPIO18) and on the kernel's
# PWM (the test PWM chip): SIGINT, SIGTERM and SIGHUP in the library's set-up
# (the kernel PWM's wait for udev), before the first line, while measuring
# and while standard output blocks (a reader that stopped reading), and a
# reader that went away (SIGPIPE). Each stop ends the monitor (the blocked
# one within 1 s) with status 0 and the stop message; the closed pipe by
# SIGPIPE (the shell's 141) and no word where SIGPIPE was at its default, as
# a GNU tool ends, or with status 1 and one line where it was ignored; each
# leaves the light off: GPIO18 low, or the channel at duty 0, disabled and
# unexported.
#
# usage: monitor-stops.sh [--no-blocked-output]: without the stops while
# output blocks (a ThreadSanitizer build, whose runtime holds the handler
# back while the write blocks).
# shellcheck source=tests/vm/monitor/checks.sh
. ./checks.sh

program=tcs34725-monitor-linux
blocked_output=yes
[ "${1:-}" = --no-blocked-output ] && blocked_output=no
chip=$TCS_VM_PWM_CHIP
pwm=/sys/class/pwm/$chip
log=$TCS_VM_PWM/log
light=$TCS_VM_GPIO/GPIO18
out=/tmp/stop.out
err=/tmp/stop.err
setup_line=$(printf 'set wiringPi lib success  !!! \r')
init_line=$(printf 'TCS34725 initialization success!!\r')
stop_lines=$(printf '\r\nHandler:Program stop\r')
line0=$(scene_line 0)

preload_scene
export TCS_LINUX_I2C_BUS="$TCS_VM_I2C_BUS"

lines() { [ "$(grep -c -F -x -e "$line0" "$out")" -ge "$1" ]; }
no_line() { ! grep -q -F -x -e "$line0" "$out"; }
exported() { [ -e "$pwm/pwm0" ]; }
# The light on: the PWM's line toggling, or the channel enabled.
light_on() {
  case $kind in
  soft) [ "$(cat "$light/changes")" -ge 1 ] ;;
  kernel) [ "$(cat "$pwm/pwm0/enable" 2>/dev/null)" = 1 ] ;;
  esac
}
runs_monitor() { [ "$(readlink "/proc/$pid/exe")" = /test/$program ]; }
blocked() { grep -q pipe_write "/proc/$pid/wchan" 2>/dev/null; }
helper_done() { [ "$(wc -l <"$out")" -ge 2 ]; }

# light_left NAME: what the light was left at.
light_left() {
  case $kind in
  soft)
    check "$1: GPIO18 low" 0 "$(cat "$light/level")"
    ;;
  kernel)
    check_true "$1: the channel unexported" sh -c "! [ -e $pwm/pwm0 ]"
    check "$1: the channel's last state: duty 0, disabled" "0 10000000 0" "$(tail -n 1 "$log" | cut -d' ' -f2-)"
    ;;
  esac
}

# stopped NAME HEAD: status 0, nothing on standard error, the output HEAD,
# then the start-up's success and whole measurement lines (as far as the
# monitor got), then the stop message.
stopped() {
  if [ "$status" = killed ]; then
    fail "$1: ends within 5 s"
    return
  fi
  check "$1: exit status" 0 "$status"
  check "$1: nothing on standard error" "" "$(cat "$err")"
  check "$1: output begins as it should" "$2" "$(head -n "$(echo "$2" | wc -l)" "$out")"
  check "$1: whole measurement lines between" 0 \
    "$(sed "1,$(echo "$2" | wc -l)d" "$out" | sed '$d' | sed '$d' | grep -c -v -F -x -e "$line0" -e "$init_line")"
  check "$1: output ends with the stop message" "$stop_lines" "$(tail -n 2 "$out")"
}

# The files emptied first: the background job opens them only later, and a
# wait must not see what the run before left.
start() {
  echo x >"$light/changes"
  echo x >"$log"
  : >"$out"
  : >"$err"
  as-monitor ./$program >"$out" 2>"$err" &
  pid=$!
}

for kind in soft kernel; do
  if [ $kind = kernel ]; then
    export TCS_LINUX_LIGHT_PWM="$chip:0"
  fi
  for sig in INT TERM HUP; do
    case_name="$kind PWM, SIG$sig"

    if [ $kind = kernel ]; then
      # The library's set-up: the channel exported, its files not yet given
      # to the group (udev late); the stop lands in the wait, then udev acts.
      : >/run/pwm-access-chips-only
      start
      wait_for 100 exported
      check_true "$case_name in the wait for udev: the channel exported" exported
      kill "-$sig" "$pid"
      # polarity first: the monitor may be done once it has the other three.
      for file in polarity period duty_cycle enable; do
        chgrp gpio "$pwm/pwm0/$file" && chmod g+w "$pwm/pwm0/$file"
      done
      rm /run/pwm-access-chips-only
      await_exit 50 "$pid"
      stopped "$case_name in the wait for udev" "$setup_line"
      check "$case_name in the wait for udev: no line, the sensor untouched" "$setup_line" "$(sed '$d' "$out" | sed '$d')"
      light_left "$case_name in the wait for udev"
    fi

    # The light on, no line yet: in the sensor's start-up or its first wait.
    start
    wait_for 100 light_on
    kill "-$sig" "$pid"
    await_exit 50 "$pid"
    stopped "$case_name before the first line" "$setup_line"
    light_left "$case_name before the first line"

    start
    wait_for 100 lines 2
    kill "-$sig" "$pid"
    await_exit 50 "$pid"
    stopped "$case_name while measuring" "$setup_line"
    light_left "$case_name while measuring"

    # Standard output blocked for good: the monitor ends within 1 s; what
    # the reader never took, and the stop message, are lost.
    if [ $blocked_output = no ]; then
      echo "# $case_name, output blocked: left out (ThreadSanitizer build)"
      continue
    fi
    echo x >"$light/changes"
    echo x >"$log"
    : >"$out"
    : >"$err"
    as-monitor ./blocked_output ./$program >"$out" 2>"$err" &
    helper=$!
    wait_for 50 sh -c "[ -s $out ]"
    pid=$(head -n 1 "$out")
    wait_for 50 runs_monitor
    wait_for 300 blocked
    check_true "$case_name, output blocked: the monitor blocks writing" blocked
    kill "-$sig" "$pid"
    if wait_for 10 helper_done; then
      pass "$case_name, output blocked: ends within 1 s"
    else
      fail "$case_name, output blocked: ends within 1 s"
      wait_for 100 helper_done
    fi
    check "$case_name, output blocked: exit status" "exit 0" "$(sed -n 2p "$out")"
    check "$case_name, output blocked: nothing on standard error" "" "$(cat "$err")"
    await_exit 50 "$helper"
    light_left "$case_name, output blocked"
  done

  # The reader goes away: the next write fails (EPIPE). A shell's pipeline
  # leaves SIGPIPE at its default: the end is the signal's, without a word.
  case_name="$kind PWM, the reader gone"
  echo x >"$light/changes"
  echo x >"$log"
  { as-monitor ./$program 2>"$err"; echo $? >/tmp/stop.status; } | head -n 3 >"$out"
  check "$case_name: ended by SIGPIPE" 141 "$(cat /tmp/stop.status)"
  check "$case_name: nothing on standard error" "" "$(cat "$err")"
  light_left "$case_name"

  # Whoever started it had SIGPIPE ignored: a failure, said.
  case_name="$kind PWM, the reader gone, SIGPIPE ignored"
  echo x >"$light/changes"
  echo x >"$log"
  { (trap '' PIPE; as-monitor ./$program 2>"$err"; echo $? >/tmp/stop.status); } | head -n 3 >"$out"
  check "$case_name: exit status" 1 "$(cat /tmp/stop.status)"
  check "$case_name: one line on standard error" "$program: cannot write standard output: Broken pipe" "$(cat "$err")"
  light_left "$case_name"
done

finish
