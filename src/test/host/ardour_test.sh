#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A real LV2 host plays a note through a plug-in: headless Ardour (ardour7-lua
# on its dummy backend) makes a session with a MIDI track, the instrument found
# on LV2_PATH and a Lua processor before it that plays the note; Ardour's export
# writes what the master bus hears, and the session is saved, reopened and
# exported again.
#   ardour_test.sh TOOLDIR SCRIPTDIR LV2_DIR URI FREQ FREQ_TOL LEVEL LEVEL_TOL [autocorrelation]
# FREQ is the note as the default program plays it. With PATCH=FILE, PROGRAM=N
# and PROGRAM_FREQ=F in the environment, the plug-in's modules folder holds just
# that patch (a libtobrelund.py in the first LV2_PATH directory says so); then a
# bank select and program change N must play it at F, and the reopened session,
# which sends no program change, must still play it: the plug-in's saved state
# brought it back.
# With RENUMBER=M as well, the patch is picked as Ardour's Patch Selector picks
# it (the track remembers program N and sends it again when the session loads:
# Restore Patch, on by default), the module is renumbered to M before the
# session is reopened, and the reopened session, saved again and reopened once
# more, must play the patch both times, and its saved state name it at M.
# With PRESET=LABEL and PRESET_FAMILY=F as well (and PRESET_TOOL and
# PLUGIN_MANIFEST, the build's preset tool and the plug-in's manifest entry),
# the patch names itself LABEL in family F, a copy of the bundle gets its
# presets made by the build's tool from the modules folder, and the patch is
# picked in the instrument's preset menu: Ardour must list it by LABEL, and the
# note after it and in the reopened session must play it.
# Exits 77 (skipped) when Ardour is not installed.
set -uo pipefail
tools=$1 scripts=$2 lv2_dir=$3 uri=$4 freq=$5 freq_tol=$6 level=$7 level_tol=$8 method=${9:-}

command -v ardour7-lua >/dev/null || { echo "SKIP: no ardour7-lua (tools/install-deps installs Ardour)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do echo "--- $(basename "$log")"; grep -v "midnam\|encoder is not available\|^DEBUG" "$log" | tail -n 40; done
  exit 1
}

# Ardour's configuration, caches and the plug-in's own defaults all in the test's folder.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/scripts" "$work/export-create" "$work/export-reopen" "$work/export-again"
cp "$scripts/ardour_feed.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
export LV2_PATH=$lv2_dir
program=-1
if [[ -n ${PATCH:-} ]]; then
  mkdir -p "$work/lv2conf" "$work/modules"
  module=$work/modules/$(basename "$PATCH")
  cp "$PATCH" "$module"
  [[ -n ${RENUMBER:-} ]] && sed -i "s/^program.index = .*/program.index = $PROGRAM/" "$module"
  printf 'modulesdir = %s\n' "'$work/modules'" >"$work/lv2conf/libtobrelund.py"
  # The LV2 build reads the configuration from LV2_PATH's directories first.
  LV2_PATH=$work/lv2conf:$lv2_dir
  program=$PROGRAM
  if [[ -n ${PRESET:-} ]]; then
    printf "program.name = '%s'\nprogram.family = '%s'\n" "$PRESET" "$PRESET_FAMILY" >>"$module"
    mkdir -p "$work/lv2"
    cp -rL "$lv2_dir/tobrelund.lv2" "$work/lv2/"
    "$PRESET_TOOL" "$work/modules" "$PLUGIN_MANIFEST" "$work/lv2/tobrelund.lv2" "$uri" ||
      fail "the preset tool"
    LV2_PATH=$work/lv2conf:$work/lv2
  fi
fi

# Ardour 7.3's headless session tool now and then dies in its own threads when
# the machine is loaded: glibc aborts on a corrupted heap, in an export or at
# exit, with mda's DX10 as with ours; once in a while it hangs. A run that dies of a signal is tried
# again, up to eight times, from the same start; a check of ours that fails
# ends the test at once.
ardour() {
  local phase=$1 attempt status
  shift
  rm -rf "$work/before"
  [[ -d $work/session ]] && cp -a "$work/session" "$work/before"
  for attempt in 1 2 3 4 5 6 7 8; do
    # A run that hangs is killed after 30 s (a run takes about 3), and tried again as one that died.
    timeout -s KILL 30 "$@" >"$work/$phase.log" 2>&1
    status=$?
    ((status <= 128)) && return $status
    echo "$phase: ardour7-lua died of signal $((status - 128)) (attempt $attempt): $(grep -v midnam "$work/$phase.log" | tail -n 1)"
    rm -rf "$work/session"
    [[ -d $work/before ]] && cp -a "$work/before" "$work/session"
    rm -f "$work/export-$phase"/*
  done
  return $status
}

driver=$scripts/ardour_session.lua
how=feed
[[ -n ${RENUMBER:-} ]] && how=selector
[[ -n ${PRESET:-} ]] && how=preset
ardour create ardour7-lua -- "$driver" create "$work/session" "$uri" "$work/export-create" "$program" "$how" \
  "${PRESET:-}" || fail "the first session"
grep "^instrument:\|^preset:" "$work/create.log"
if [[ -n ${RENUMBER:-} ]]; then
  sed -i "s/^program.index = .*/program.index = $RENUMBER/" "$module"
  ardour reopen ardour7-lua -- "$driver" reopen "$work/session" "$uri" "$work/export-reopen" reopened save ||
    fail "the reopened session"
  # The state Ardour saved last for the plug-in names the patch at its new number.
  state=$(for dir in "$work"/session/plugins/*/; do ls -d "$dir"state* | sort -V | tail -n 1; done |
    while read -r saved; do grep -h "#program>\\|#module>" "$saved/state.ttl"; done)
  echo "saved state: $state"
  grep -q "#program> \"$RENUMBER\"" <<<"$state" || fail "the saved state is not at program $RENUMBER"
  grep -q "#module> \"$(basename "$PATCH" .py)\"" <<<"$state" || fail "the saved state names no $(basename "$PATCH" .py)"
  ardour again ardour7-lua -- "$driver" reopen "$work/session" "$uri" "$work/export-again" reopened ||
    fail "the session reopened again"
else
  ardour reopen ardour7-lua -- "$driver" reopen "$work/session" "$uri" "$work/export-reopen" || fail "the reopened session"
fi

judge() {
  local wav=$1 expected=$2
  echo -n "$wav: "
  "$tools/note_check" "$work/$wav" "$expected" "$freq_tol" "$level" "$level_tol" $method || fail "$wav is off"
}
judge export-create/default.wav "$freq"
if ((program >= 0)); then
  judge export-create/program.wav "$PROGRAM_FREQ"
  judge export-reopen/reopened.wav "$PROGRAM_FREQ"
  [[ -n ${RENUMBER:-} ]] && judge export-again/reopened.wav "$PROGRAM_FREQ"
else
  judge export-reopen/reopened.wav "$freq"
fi
echo "PASS"
