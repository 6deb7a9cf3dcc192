#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A real DSSI host plays a note through a plug-in: a private JACK server on the
# dummy backend, jack-dssi-host loading the plug-in from DSSI_PATH, the note sent
# through the host's OSC methods, and its output recorded and judged.
#   realhost_test.sh TOOLDIR SHIM PLUGIN_DIR PLUGIN_FILE LABEL FREQ FREQ_TOL LEVEL LEVEL_TOL [autocorrelation]
# With PATCH=FILE and PROGRAM=N in the environment, the plug-in's modules
# directory holds just that patch and the note plays program N.
set -uo pipefail
tools=$1 shim=$2 plugin_dir=$3 plugin_file=$4 label=$5 freq=$6 freq_tol=$7 level=$8 level_tol=$9 method=${10:-}

for tool in jackd jack-dssi-host oscsend; do
  command -v $tool >/dev/null || { echo "missing $tool: run tools/install-deps"; exit 1; }
done

work=$(mktemp -d)
server=
pids=()
# Clients first, the server last, each given time to end cleanly: a server that
# has to be killed stays in JACK's registry of servers, which holds only eight.
cleanup() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$work"
  [[ -z $server ]] || rm -f /dev/shm/jack_sem.*"_${server}_"*
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do echo "--- $(basename "$log")"; tail -n 40 "$log"; done
  exit 1
}
# Waits up to $1 seconds for a pattern in a log file.
wait_for() {
  local seconds=$1 pattern=$2 log=$3
  for _ in $(seq $((seconds * 10))); do
    grep -q -- "$pattern" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

export JACK_NO_AUDIO_RESERVATION=1
# No client may start a server of its own under our name.
export JACK_NO_START_SERVER=1
# A private server under the first free name of a small fixed set: a run that
# ends badly leaves its name in JACK's registry, and only reusing a name frees
# that entry, so fresh names on every run would fill the registry for good.
for slot in 0 1 2 3 4 5 6 7; do
  name="tobrelund-test-$slot"
  jackd --no-realtime -n "$name" -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
  jackd=$!
  for _ in $(seq 100); do
    grep -q "self-connect-mode" "$work/jackd.log" && break
    kill -0 $jackd 2>/dev/null || break
    sleep 0.1
  done
  if grep -q "self-connect-mode" "$work/jackd.log" && kill -0 $jackd 2>/dev/null; then
    server=$name
    pids+=($jackd)
    break
  fi
  kill -9 $jackd 2>/dev/null
  wait $jackd 2>/dev/null
done
[[ -n $server ]] || fail "jackd did not start under any of our names"
export JACK_DEFAULT_SERVER=$server
sleep 0.3

dssi_path=$plugin_dir
if [[ -n ${PATCH:-} ]]; then
  mkdir -p "$work/dssi" "$work/modules"
  cp "$PATCH" "$work/modules/"
  printf 'modulesdir = %s\n' "'$work/modules'" >"$work/dssi/libtobrelund.py"
  # The configuration is read from the first directory of the path that has one.
  dssi_path=$work/dssi:$plugin_dir
fi

# A sanitized plug-in needs its runtime loaded first into the uninstrumented host.
runtime=$(ldd "$plugin_dir/$plugin_file" | awk '/lib(a|t)san/ {print $3}' | head -n 1)
ASAN_OPTIONS=detect_leaks=0 DSSI_PATH=$dssi_path LD_PRELOAD="${runtime:+$runtime }$shim" jack-dssi-host -v "$plugin_file" >"$work/host.log" 2>&1 &
host=$!
pids+=($host)
for _ in $(seq 300); do
  # Then a moment more: the host may be caught half-way through writing its line.
  grep -q "osc.udp://" "$work/host.log" && sleep 0.3 && break
  kill -0 $host 2>/dev/null || fail "jack-dssi-host exited"
  sleep 0.1
done
url=$(grep -o "osc.udp://[^ ]*/dssi/[^ ]*" "$work/host.log" | head -n 1)
[[ -n $url ]] || fail "jack-dssi-host printed no OSC URL"
path=/dssi/${url#*/dssi/}
path=${path%/}
port=${url#osc.udp://*:}
port=${port%%/*}
echo "host OSC methods: osc.udp://127.0.0.1:$port$path"
"$tools/jack_record" 3 "$work/note.wav" >"$work/record.log" 2>&1 &
recorder=$!
pids+=($recorder)
wait_for 10 "recording" "$work/record.log" || fail "the recorder did not start"

sleep 0.4
oscsend 127.0.0.1 "$port" "$path/program" ii 0 "${PROGRAM:-0}" || fail "cannot send the program"
oscsend 127.0.0.1 "$port" "$path/midi" m 00904564 || fail "cannot send the note-on"
sleep 1.6
oscsend 127.0.0.1 "$port" "$path/midi" m 00804540 || fail "cannot send the note-off"

for _ in $(seq 150); do kill -0 $recorder 2>/dev/null || break; sleep 0.1; done
wait $recorder || fail "the recorder failed"
"$tools/note_check" "$work/note.wav" "$freq" "$freq_tol" "$level" "$level_tol" $method || fail "the note is off"
echo "PASS"
