#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make install into two prefixes, then make uninstall of the first: the first is
# emptied of what was installed, but for the configuration the user changed, and
# the second keeps all of it.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The build is the test's own and up to date: install from it, build nothing.
run_make() {
  make -s -C "$source" -o install-build -o deps INSTALL_BUILD="$build" "$@" >"$tmp/make.log" 2>&1 ||
    { cat "$tmp/make.log"; exit 1; }
}
run_make install PREFIX="$tmp/a"
run_make install PREFIX="$tmp/b"
installed=(bin/dssi-render bin/tobrelund-trace bin/tobrelund-workbench share/tobrelund/patches/README.md
  share/tobrelund/workbench/index.html share/tobrelund/libtobrelund.py
  share/man/man1/dssi-render.1 share/man/man1/tobrelund-trace.1 share/man/man1/tobrelund-workbench.1
  share/man/man7/tobrelund-patches.7)
for p in a b; do
  for f in "${installed[@]}"; do [[ -f $tmp/$p/$f ]] || { echo "make install left out $p/$f"; exit 1; }; done
  configs=$(find "$tmp/$p" -name libtobrelund.py -path '*/lib*/*')
  [[ $(wc -l <<<"$configs") == 2 ]] || { echo "make install put no configuration beside each plug-in: $configs"; exit 1; }
done
# The user's change to the DSSI plug-in's configuration; the LV2 bundle's stays the default.
dssi_config=$(find "$tmp/a" -name libtobrelund.py -path '*/dssi/*')
echo "gain = -3" >>"$dssi_config"
run_make uninstall PREFIX="$tmp/a"
left=$(find "$tmp/a" -type f)
[[ $left == "$dssi_config" ]] || { echo "make uninstall PREFIX=a left: $left"; exit 1; }
grep -q "Kept, changed since the install: $(dirname "$dssi_config")/libtobrelund.py" "$tmp/make.log" ||
  { echo "make uninstall did not say it kept the changed configuration"; cat "$tmp/make.log"; exit 1; }
# Our own folders go with their files; shared ones (bin, share/man) are left as they are.
[[ ! -e $tmp/a/share/tobrelund && -z $(find "$tmp/a" -name tobrelund.lv2) ]] ||
  { echo "make uninstall PREFIX=a left our folders: $(find "$tmp/a")"; exit 1; }
for f in "${installed[@]}"; do
  [[ -f $tmp/b/$f ]] || { echo "make uninstall PREFIX=a removed b/$f"; exit 1; }
done
[[ -n $(find "$tmp/b" -name '*.so') ]] || { echo "make uninstall PREFIX=a removed b's plug-in"; exit 1; }
# Nothing is left to remove a second time, and saying so fails.
if make -s -C "$source" -o install-build -o deps INSTALL_BUILD="$build" uninstall PREFIX="$tmp/a" >"$tmp/again.log" 2>&1; then
  echo "a second uninstall succeeded"; exit 1
fi
grep -q "Nothing installed into $tmp/a" "$tmp/again.log" || { cat "$tmp/again.log"; exit 1; }
echo ok
