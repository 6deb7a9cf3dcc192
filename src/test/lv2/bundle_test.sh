#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The bundle in the build tree as LV2 tools see it: its description validates
# against the installed specifications with no error nor warning, and lv2ls and
# lv2info find it on LV2_PATH with its ports, version, maintainer and licence.
# Usage: bundle_test.sh BUNDLE_DIR URI
set -euo pipefail
bundle=$1 uri=$2
fail() { echo "bundle_test: $*" >&2; exit 1; }
log=$(lv2_validate "$bundle"/*.ttl 2>&1) || fail "lv2_validate failed: $log"
grep -q '^Found 0 errors' <<<"$log" || fail "lv2_validate: $log"
grep -qi 'warning' <<<"$log" && fail "lv2_validate warned: $log"
# Only the bundle on the path: lilv reads every entry of a directory it is given.
path=$(mktemp -d "${TMPDIR:-/tmp}/tobrelund-lv2path-XXXXXX")
trap 'rm -rf "$path"' EXIT
ln -s "$(realpath "$bundle")" "$path/tobrelund.lv2"
[[ $(LV2_PATH=$path lv2ls) == "$uri" ]] || fail "lv2ls does not list exactly $uri: $(LV2_PATH=$path lv2ls 2>&1)"
info=$(LV2_PATH=$path lv2info "$uri")
for expect in 'Name: *Tobrelund$' 'Author: *Tobrelund developers$' 'Required Features: *http://lv2plug.in/ns/ext/urid#map$' \
    'Symbol: *midi_in$' 'Symbol: *out$' 'Symbol: *alpha$' 'Symbol: *beta$'; do
  grep -q "$expect" <<<"$info" || fail "lv2info lacks '$expect': $info"
done
# Its licence, GPL-2.0-or-later (lv2info does not show it).
sordi "$bundle/tobrelund.ttl" 2>/dev/null |
  grep -qF "<$uri> <http://usefulinc.com/ns/doap#license> <http://usefulinc.com/doap/licenses/gpl> ." ||
  fail "names no GPL licence"
# One required feature only.
[[ $(sed -n '/Required Features:/,/Optional Features:/{/Optional Features:/!p}' <<<"$info" | grep -c 'http') == 1 ]] ||
  fail "more than one required feature: $info"
# Not hard real-time capable: a module program's frames make run wait for the frame worker.
grep -qi 'hardRTCapable' <<<"$info" && fail "claims to be hard real-time capable: $info"
echo "bundle: validates, listed as $uri"
