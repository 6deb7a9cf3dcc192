#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make install's bundle as LV2 hosts find it: in PREFIX/lib/lv2 (the build's
# library folder), listed by lv2ls, accepted by lv2_validate, with the
# configuration that its search finds in the bundle beside the library.
# Usage: installed_bundle_test.sh BUILD_DIR URI
set -euo pipefail
build=$1 uri=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tobrelund-install-lv2-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "installed_bundle_test: $*" >&2; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null
bundle=$(find "$prefix" -type d -name tobrelund.lv2 | head -1)
[[ -n $bundle && $(basename "$(dirname "$bundle")") == lv2 ]] || fail "no tobrelund.lv2 in a lv2 folder under $prefix"
for f in tobrelund.so manifest.ttl tobrelund.ttl presets.ttl libtobrelund.py; do
  [[ -f $bundle/$f ]] || fail "the bundle lacks $f"
done
[[ $(LV2_PATH=$(dirname "$bundle") lv2ls) == "$uri" ]] || fail "lv2ls does not list $uri"
log=$(lv2_validate "$bundle"/*.ttl 2>&1) || fail "lv2_validate failed: $log"
grep -q '^Found 0 errors' <<<"$log" || fail "lv2_validate: $log"
grep -q "^modulesdir = .*$prefix/.*/tobrelund/patches" "$bundle/libtobrelund.py" || fail "the bundle's configuration plays no example patches"
# A preset for every installed patch that claims a number.
patches=$(sed -n "s|^modulesdir = .* else '\(.*\)'\$|\1|p" "$bundle/libtobrelund.py")
count=0
for patch in "$patches"/*.py; do
  grep -q '^program\.index *= *[0-9]' "$patch" || continue
  grep -q "^<urn:tobrelund:preset:library:$(basename "$patch" .py)>" "$bundle/manifest.ttl" ||
    fail "the bundle has no preset for $patch"
  count=$((count + 1))
done
((count >= 9)) || fail "only $count patches with presets in $patches"
echo "installed bundle: $bundle listed and valid"
