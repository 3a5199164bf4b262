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

# stop_with_sigint PID: Ctrl-C to the background monitor PID, which must
# exit with status 0 within about 5 s (else it is killed and that fails). The
# shell may reap it at once: gone, or a zombie until then.
stop_with_sigint() {
  stop_pid=$1
  kill -INT "$stop_pid"
  if wait_for 50 process_gone "$stop_pid"; then
    status=0
    wait "$stop_pid" || status=$?
    check "exit status after SIGINT" 0 "$status"
  else
    kill -KILL "$stop_pid"
    wait "$stop_pid"
    fail "the monitor stops within 5 s of SIGINT"
  fi
}
process_gone() { [ ! -e "/proc/$1" ] || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# The I2C stub at the sensor's address: reg COMMAND [b|w], set_reg COMMAND VALUE [b|w].
reg() { i2cget -y "$TCS_VM_I2C_BUS_NUMBER" "$TCS_VM_I2C_ADDRESS" "$1" "${2:-b}"; }
set_reg() { i2cset -y "$TCS_VM_I2C_BUS_NUMBER" "$TCS_VM_I2C_ADDRESS" "$1" "$2" "${3:-b}"; }

# stop_monitor SIGNAL PID: sends SIGNAL (INT, TERM) to the monitor started in
# the background as PID and checks that it ends within 5 s with status 0; the
# shell may reap it at once, so gone or a zombie both count as ended.
stop_monitor() {
  _pid=$2
  _ended() { [ ! -e "/proc/$_pid" ] || grep -q '^State:.*Z' "/proc/$_pid/status" 2>/dev/null; }
  kill "-$1" "$_pid"
  if wait_for 50 _ended; then
    _status=0
    wait "$_pid" || _status=$?
    check "exit status after SIG$1" 0 "$_status"
  else
    kill -KILL "$_pid"
    wait "$_pid"
    fail "the monitor stops within 5 s of SIG$1"
  fi
}
