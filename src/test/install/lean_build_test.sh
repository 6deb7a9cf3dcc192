#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The build make install and the Debian package configure: with TOBRELUND_TESTS
# and TOBRELUND_BENCHMARKS off, CMake looks for neither googletest nor Google
# Benchmark, and the build has no test, benchmark or fuzzer target, yet every
# one of what the install needs.
# Usage: lean_build_test.sh SOURCE_DIR
set -euo pipefail
source=$1
build=$(mktemp -d "${TMPDIR:-/tmp}/tobrelund-lean-XXXXXX")
trap 'rm -rf "$build"' EXIT
fail() { echo "lean_build_test: $*" >&2; exit 1; }
cmake -S "$source" -B "$build" -G Ninja -DTOBRELUND_TESTS=OFF -DTOBRELUND_BENCHMARKS=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; fail "configure failed"; }
grep -iE '^(GTest|benchmark|GMock)[A-Za-z_]*:' "$build/CMakeCache.txt" && fail "looked for googletest or Google Benchmark"
targets=$(ninja -C "$build" -t targets all | sed 's/:.*//')
grep -E '(^|/)(unit_tests|e2e_tests|lv2_tests|soak_tests|bench_[a-z]+|fuzz_[a-z_]+|[a-z_]+_tests|demo_tune|gallery)$' <<<"$targets" &&
  fail "builds a test or benchmark"
for needed in libtobrelund.so tobrelund.lv2/tobrelund.so tools/dssi-render tools/tobrelund-trace tools/tobrelund-workbench \
    workbench-web/index.html man/dssi-render.1 man/tobrelund-trace.1 man/tobrelund-workbench.1 man/tobrelund-patches.7; do
  grep -qx "$needed" <<<"$targets" || fail "does not build $needed"
done
[[ $(ctest --test-dir "$build" -N | tail -1) == "Total Tests: 0" ]] || fail "registers tests: $(ctest --test-dir "$build" -N)"
echo "lean build: no test or benchmark, all of the install"
