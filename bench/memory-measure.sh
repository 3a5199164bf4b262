# What a running monitor's memory is made of, for bench/memory-bench: on this
# machine or in the test VM (busybox's sh and awk will do).
#   sh memory-measure.sh LINES LABEL PROGRAM SECOND [LABEL PROGRAM SECOND]...
# For each LABEL: starts PROGRAM (publishing nothing: no MQTT, no textfile,
# no systemd), waits for its first LINES lines, and reads its
# /proc/PID/smaps_rollup, status and smaps ("alone"); then starts SECOND, a
# program that maps the same libraries, waits for its LINES lines and reads
# PROGRAM's again ("beside"): what of it another process shares. Prints
#   rollup LABEL COND RSS PSS PRIVATE_CLEAN PRIVATE_DIRTY ANONYMOUS PEAK_RSS
# (KiB; PEAK_RSS is VmHWM) and smaps.awk's object lines, tagged LABEL COND.
# Exit status 1 when a program did not give its lines.
lines=$1
shift
here=$(dirname "$0")
unset TCS_MQTT_URL TCS_PROMETHEUS_TEXTFILE NOTIFY_SOCKET WATCHDOG_USEC WATCHDOG_PID
work=$(mktemp -d)
pid="" other=""
trap 'kill $pid $other 2>/dev/null; rm -rf "$work"' EXIT

pause() { usleep 20000 2>/dev/null || sleep 0.02; }

# started PID OUT: PID has written LINES lines to OUT; 1 once it has ended
# without them, or after about 60 s.
started() {
  tries=3000
  until [ $(($(wc -l <"$2"))) -ge "$lines" ]; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ] || [ ! -e "/proc/$1" ] || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; then
      echo "memory-measure: $3 did not write $lines lines; its standard error:" >&2
      cat "$2.err" >&2
      return 1
    fi
    pause
  done
}

snapshot() {
  pid=$1 tag=$2
  awk -v tag="$tag" '
    $1 == "Rss:" { rss = $2 } $1 == "Pss:" { pss = $2 } $1 == "Anonymous:" { anon = $2 }
    $1 == "Private_Clean:" { clean = $2 } $1 == "Private_Dirty:" { dirty = $2 }
    $1 == "VmHWM:" { peak = $2 }
    END { printf "rollup %s %d %d %d %d %d %d\n", tag, rss, pss, clean, dirty, anon, peak }
  ' "/proc/$pid/smaps_rollup" "/proc/$pid/status"
  awk -v tag="$tag" -f "$here/smaps.awk" "/proc/$pid/smaps"
}

stop() {
  kill -INT "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

status=0
while [ $# -ge 3 ]; do
  label=$1 program=$2 second=$3
  shift 3
  : >"$work/out"
  : >"$work/second"
  "$program" >"$work/out" 2>"$work/out.err" &
  pid=$!
  if started "$pid" "$work/out" "$program"; then
    snapshot "$pid" "$label alone"
    "$second" >"$work/second" 2>"$work/second.err" &
    other=$!
    if started "$other" "$work/second" "$second"; then
      snapshot "$pid" "$label beside"
    else
      status=1
    fi
    stop "$other"
    other=""
  else
    status=1
  fi
  stop "$pid"
  pid=""
done
exit "$status"
