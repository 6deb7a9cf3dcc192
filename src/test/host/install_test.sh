#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make install into two prefixes, then make uninstall of the first: the first is
# emptied of what was installed, the second keeps all of it.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The build is the test's own and up to date: install from it, build nothing.
run_make() { make -s -C "$source" -o build -o deps BUILD="$build" "$@" >"$tmp/make.log" 2>&1 || { cat "$tmp/make.log"; exit 1; }; }
run_make install PREFIX="$tmp/a"
run_make install PREFIX="$tmp/b"
installed=(bin/dssi-render bin/tobrelund-trace share/tobrelund/patches/README.md)
for p in a b; do
  for f in "${installed[@]}"; do [[ -f $tmp/$p/$f ]] || { echo "make install left out $p/$f"; exit 1; }; done
done
run_make uninstall PREFIX="$tmp/a"
for f in "${installed[@]}"; do
  [[ ! -e $tmp/a/$f ]] || { echo "make uninstall PREFIX=a left $f"; exit 1; }
  [[ -f $tmp/b/$f ]] || { echo "make uninstall PREFIX=a removed b/$f"; exit 1; }
done
[[ -z $(find "$tmp/a" -name '*.so') ]] || { echo "make uninstall PREFIX=a left a plug-in"; exit 1; }
[[ -n $(find "$tmp/b" -name '*.so') ]] || { echo "make uninstall PREFIX=a removed b's plug-in"; exit 1; }
# Nothing is left to remove a second time, and saying so fails.
if make -s -C "$source" -o build -o deps BUILD="$build" uninstall PREFIX="$tmp/a" >"$tmp/again.log" 2>&1; then
  echo "a second uninstall succeeded"; exit 1
fi
grep -q "Nothing installed into $tmp/a from $build" "$tmp/again.log" || { cat "$tmp/again.log"; exit 1; }
echo ok
