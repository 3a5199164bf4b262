#!/bin/sh
# tcs34725-monitor-linux in JSON Lines against the real kernel, run by the
# unprivileged user: the I2C stub preloaded with known counts, the interrupt
# line at its pull-up. Three records, each the expected one (stub-record.json,
# which the host's tests check against the driver's own functions) with a
# time in RFC 3339 on the guest's wall clock, then an exit with status 0;
# only records on standard output, the start-up messages on standard error.
# shellcheck source=tests/vm/monitor/checks.sh
. ./checks.sh

out=/tmp/records.out
err=/tmp/records.err

preload_scene
export TCS_LINUX_I2C_BUS="$TCS_VM_I2C_BUS"
start=$(date -u +%s)
# busybox su, under as-monitor, would take the options as its own.
printf '#!/bin/sh\nexec /test/tcs34725-monitor-linux --format=jsonl --count=3\n' >/tmp/records-run
chmod 755 /tmp/records-run
as-monitor /tmp/records-run >"$out" 2>"$err" &
pid=$!
await_exit 600 "$pid"
end=$(date -u +%s)
check "exit status after --count=3" 0 "$status"
check "three lines on standard output" 3 "$(wc -l <"$out")"
check "no CR on standard output" 0 "$(tr -cd '\r' <"$out" | wc -c)"

within() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }
n=0
while IFS= read -r record; do
  n=$((n + 1))
  time=$(printf '%s\n' "$record" | sed -n 's/^{"time":"\([^"]*\)",.*/\1/p')
  check "record $n without its time is the expected one" "$(cat stub-record.json)" \
    "$(printf '%s\n' "$record" | sed 's/^{"time":"[^"]*",/{/')"
  check_true "record $n time '$time' is RFC 3339 UTC with milliseconds" \
    sh -c "printf '%s\n' '$time' | grep -q -x '[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9]\{3\}Z'"
  seconds=$(date -u -d "$(printf '%s' "$time" | sed 's/T/ /; s/\..*//')" +%s 2>/dev/null || echo 0)
  check_true "record $n time within the run ($start..$end, got $seconds)" within "$seconds" "$start" "$end"
done <"$out"

check "standard error: the start-up messages" \
  "$(printf 'set wiringPi lib success  !!! \r\nTCS34725 initialization success!!\r')" "$(cat "$err")"

finish
