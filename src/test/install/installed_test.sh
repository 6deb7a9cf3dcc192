#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The installed plug-in as a host started from a desktop meets it: no DSSI_PATH,
# no configuration of the user's own. It must find the configuration installed
# beside it, play the example patches, and write no DEBUG line once it has read it.
# Usage: installed_test.sh BUILD_DIR DSSI_RENDER
set -euo pipefail
build=$1 render=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tobrelund-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libtobrelund.so -path '*/dssi/*' | head -1)")
mkdir -p "$prefix/home"
env -u DSSI_PATH HOME="$prefix/home" "$render" "$libdir/libtobrelund.so" -p 0:0 -n 69,0,0.5 -t 0.5 \
  -o "$prefix/out.wav" 2>"$prefix/log"
fail() { echo "installed_test: $*" >&2; cat "$prefix/log" >&2; exit 1; }
grep -qx "INFO config Scanning: $prefix/home/.dssi" "$prefix/log" || fail "did not look in ~/.dssi first"
grep -qx "INFO config Reading config: $libdir/libtobrelund.py" "$prefix/log" || fail "did not read the configuration beside the plug-in"
grep -q "New program ready." "$prefix/log" && fail "wrote a DEBUG line's text"
# Python's start-up comes before any configuration is read: from the file on, no DEBUG line.
if sed -n '/^Reading config:/,$p' "$prefix/log" | grep -q '^DEBUG '; then fail "wrote DEBUG lines"; fi
grep -q '^INFO program Loading module: pluck' "$prefix/log" || fail "did not load the example patches"
echo "installed plug-in: configuration found beside it, no DEBUG lines"

# Its gain leaves room for a mix: the demo tune in unison on three channels,
# three instances at once, clips nothing in 16 bits.
"$build/tools/demo_tune" "$prefix/three.mid" 3
env -u DSSI_PATH HOME="$prefix/home" "$render" "$libdir/libtobrelund.so" -q -m "$prefix/three.mid" --channel all \
  -f 16 -o "$prefix/three.wav" 2>"$prefix/log" || fail "did not render three channels"
grep -q clipped "$prefix/log" && fail "clipped a mix of three voices"
echo "installed plug-in: room for three voices"
