# What a running monitor's memory is made of, for bench/memory-bench: on this
# machine or in the test VM (busybox's sh and awk will do).
#   sh memory-measure.sh LINES LABEL PUBLISH PROGRAM SECOND [LABEL PUBLISH PROGRAM SECOND]...
# For each LABEL: starts PROGRAM, publishing nothing (PUBLISH none: no MQTT,
# no textfile, no web server, no systemd), publishing over MQTT (PUBLISH
# mqtt: to the broker at 127.0.0.1:$MEASURE_BROKER_PORT that this script
# starts for it, $MEASURE_BROKER, a record every 0.2 s) or serving HTTP
# (PUBLISH http: on 127.0.0.1:$MEASURE_HTTP_PORT, no client), waits for its
# first LINES lines (and, publishing, until it has said it is connected or
# serving), and reads its
# /proc/PID/smaps_rollup, status and smaps ("alone"); then starts SECOND, a
# program that maps the same libraries, waits for its LINES lines and reads
# PROGRAM's again ("beside"): what of it another process shares. Prints
#   rollup LABEL COND RSS PSS PRIVATE_CLEAN PRIVATE_DIRTY ANONYMOUS PEAK_RSS
# (KiB; PEAK_RSS is VmHWM) and smaps.awk's object lines, tagged LABEL COND.
# Exit status 1 when a program did not give its lines.
lines=$1
shift
here=$(dirname "$0")
unset TCS_MQTT_URL TCS_PROMETHEUS_TEXTFILE TCS_HTTP_LISTEN NOTIFY_SOCKET WATCHDOG_USEC WATCHDOG_PID
work=$(mktemp -d)
pid="" other="" broker=""
trap 'kill $pid $other $broker 2>/dev/null; rm -rf "$work"' EXIT

pause() { usleep 20000 2>/dev/null || sleep 0.02; }

# started PID OUT PROGRAM [TEXT]: PID has written LINES lines to OUT (and
# TEXT to OUT.err); 1 once it has ended without them, or after about 60 s.
started() {
  tries=3000
  until [ $(($(wc -l <"$2"))) -ge "$lines" ] && { [ -z "${4:-}" ] || grep -q "$4" "$2.err"; }; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ] || [ ! -e "/proc/$1" ] || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; then
      echo "memory-measure: $3 did not write $lines lines${4:+ and '$4'}; its standard error:" >&2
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

# The broker for a program that publishes, started for it alone (it maps
# libsystemd, libssl and libcrypto too): its own configuration, anonymous, on
# loopback, as the user running this.
start_broker() {
  ip link set lo up 2>/dev/null || true
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\nlog_dest none\n' \
    "$MEASURE_BROKER_PORT" "$(id -un)" >"$work/broker.conf"
  "$MEASURE_BROKER" -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
  broker=$!
}

status=0
while [ $# -ge 4 ]; do
  label=$1 publish=$2 program=$3 second=$4
  shift 4
  : >"$work/out"
  : >"$work/second"
  connected=""
  if [ "$publish" = mqtt ]; then
    start_broker
    connected="connected to the MQTT broker"
    TCS_MQTT_URL=mqtt://127.0.0.1:$MEASURE_BROKER_PORT TCS_MQTT_DEVICE_ID=memory TCS_PUBLISH_INTERVAL=0.2 \
      "$program" >"$work/out" 2>"$work/out.err" &
  elif [ "$publish" = http ]; then
    ip link set lo up 2>/dev/null || true
    connected="serving the page"
    TCS_HTTP_LISTEN=127.0.0.1:$MEASURE_HTTP_PORT "$program" >"$work/out" 2>"$work/out.err" &
  else
    "$program" >"$work/out" 2>"$work/out.err" &
  fi
  pid=$!
  if started "$pid" "$work/out" "$program" "$connected"; then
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
  if [ -n "$broker" ]; then
    kill "$broker" 2>/dev/null
    wait "$broker" 2>/dev/null
    broker=""
  fi
done
exit "$status"
