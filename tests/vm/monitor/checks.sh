# Shared by the monitor's guest scripts (busybox sh, sourced): checks that
# print "ok - NAME" or "not ok - NAME" and are counted, bounded polling, the
# final tally, and the stub's registers.

passed=0
failed=0

pass() {
  passed=$((passed + 1))
  echo "ok - $1"
}

cr=$(printf '\r')
tab=$(printf '\t')
# Standard input with CR and TAB shown as \r and \t, each line behind "#".
visible() { sed "s/$cr/\\\\r/g; s/$tab/\\\\t/g; s/^/#   /"; }

# fail NAME [DETAIL...]: the details below it, control bytes shown.
fail() {
  failed=$((failed + 1))
  echo "not ok - $1"
  shift
  for detail in "$@"; do
    printf '%s\n' "$detail" | visible
  done
}

# check NAME EXPECTED ACTUAL
check() {
  if [ "$2" = "$3" ]; then
    pass "$1"
  else
    fail "$1" "expected: $2" "actual:   $3"
  fi
}

# check_file NAME EXPECTED_FILE ACTUAL_FILE: byte for byte.
check_file() {
  if cmp -s "$2" "$3"; then
    pass "$1"
  else
    fail "$1" "expected:" "$(cat "$2")" "actual:" "$(cat "$3")"
  fi
}

# check_true NAME COMMAND [ARGS...]
check_true() {
  name=$1
  shift
  if "$@"; then
    pass "$name"
  else
    fail "$name" "false: $*"
  fi
}

# wait_for TENTHS COMMAND [ARGS...]: polls COMMAND every 20 ms until it
# succeeds or about TENTHS tenths of a second have passed; status as the last
# try. Bounds are generous: TCG emulation, on armhf most of all, is slow.
wait_for() {
  tries=$(($1 * 5))
  shift
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    usleep 20000
  done
}

# process_gone PID: the background process PID has ended. The shell may reap
# it at once: gone, or a zombie until then.
process_gone() { [ ! -e "/proc/$1" ] || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

# await_exit TENTHS PID: waits about TENTHS tenths of a second for the
# background process PID to end and sets status to its exit status, or to
# "killed" when it had not ended and was killed.
await_exit() {
  if wait_for "$1" process_gone "$2"; then
    status=0
    wait "$2" || status=$?
  else
    kill -KILL "$2"
    wait "$2"
    status=killed
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# The I2C stub at the sensor's address: reg COMMAND [b|w], set_reg COMMAND VALUE [b|w].
reg() { i2cget -y "$TCS_VM_I2C_BUS_NUMBER" "$TCS_VM_I2C_ADDRESS" "$1" "${2:-b}"; }
set_reg() { i2cset -y "$TCS_VM_I2C_BUS_NUMBER" "$TCS_VM_I2C_ADDRESS" "$1" "$2" "${3:-b}"; }

# stop_monitor SIGNAL PID: sends SIGNAL (INT, TERM) to the monitor started in
# the background as PID and checks that it ends within 5 s with status 0.
stop_monitor() {
  kill "-$1" "$2"
  await_exit 50 "$2"
  if [ "$status" = killed ]; then
    fail "the monitor stops within 5 s of SIG$1"
  else
    check "exit status after SIG$1" 0 "$status"
  fi
}

# preload_scene: the stub holds a TCS34725 seeing C 1800, R 1000, G 500,
# B 250 (words, read with auto-increment); scene_line INTERRUPT is the line
# the monitor prints for it, INTERRUPT 0 or 1.
preload_scene() {
  set_reg 0x92 0x44        # identity: TCS34725
  set_reg 0xb4 0x0708 w    # clear
  set_reg 0xb6 0x03e8 w    # red
  set_reg 0xb8 0x01f4 w    # green
  set_reg 0xba 0x00fa w    # blue
}
scene_line() { printf ' RGB888 :R=249   G=107  B=36   RGB888=0XF96B24  RGB565=0XFB44  rgb=708 Lux_Interrupt = %s\r' "$1"; }
