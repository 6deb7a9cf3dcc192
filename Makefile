# SPDX-License-Identifier: GPL-2.0-or-later
# Front door: every target installs what is missing, then builds with CMake.
PREFIX ?= /usr/local
BUILD ?= build
# make install's own build: what a user runs, no test or benchmark.
INSTALL_BUILD ?= build-install
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
# ON: warnings are errors in every build, with -Wshadow and -Wconversion (CI's setting).
STRICT ?= OFF
# The sanitizer builds run every test, and need no benchmarks.
SANITIZER_CMAKE = -G Ninja -DTOBRELUND_BENCHMARKS=OFF -DTOBRELUND_STRICT=$(STRICT)

.PHONY: all deps deps-dev build install-build lint tidy format-check gallery workbench-screenshots test test-plain test-asan test-tsan install uninstall analyse demo clean fuzz-build fuzz-ci fuzz soak soak-asan

all: build

# What building and installing the plug-in needs; --dev adds the tests', benchmarks' and demo's.
deps:
	tools/install-deps

deps-dev:
	tools/install-deps --dev

build: deps-dev
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DTOBRELUND_STRICT=$(STRICT)
	cmake --build $(BUILD) -j $(JOBS)

# Lint: clang-tidy (the checks in .clang-tidy) over the engine and both front
# ends, from the build's compile commands, and clang-format's check of every
# tracked C++ and JavaScript file; any finding fails. docs/development.md says
# how to fix one.
lint: tidy format-check

# The compiler's own warnings are the strict build's (-w here: clang warns
# otherwise than g++ on the same flags); clang-tidy's checks stay errors.
tidy: deps-dev
	cmake -S . -B $(BUILD) -G Ninja
	run-clang-tidy -quiet -p $(BUILD) -j $(JOBS) -extra-arg=-Wno-unknown-warning-option -extra-arg=-w '^$(CURDIR)/src/(engine|dssi|lv2)/'

format-check: deps-dev
	git ls-files -z '*.cpp' '*.h' '*.js' '*.mjs' | xargs -0 -r clang-format --dry-run -Werror

# The patch library's page and pictures, made again from the patches and copied
# into docs/ (the committed copy, which a test holds to the patches).
gallery: build
	cmake --build $(BUILD) --target gallery
	rm -f docs/gallery/*.png
	mkdir -p docs/gallery
	cp $(BUILD)/docs/gallery/*.png docs/gallery/
	cp $(BUILD)/docs/patches.md docs/patches.md

# The workbench's pictures in the README, taken by its browser test.
workbench-screenshots: build
	/usr/bin/python3 src/test/workbench/browser_test.py $(BUILD)/tools/tobrelund-workbench $(BUILD)/workbench-web examples/patches docs

# Every test in the plain build, then under ASan with UBSan, then under TSan,
# then a short run of each fuzzer; a sanitizer's report fails its test.
test: test-plain test-asan test-tsan fuzz-ci

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps-dev
	cmake -S . -B $(ASAN_BUILD) $(SANITIZER_CMAKE) -DTOBRELUND_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-tsan: deps-dev
	cmake -S . -B $(TSAN_BUILD) $(SANITIZER_CMAKE) -DTOBRELUND_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# What CMake installs into a prefix is listed in the prefix itself, for uninstall.
MANIFEST = $(abspath $(PREFIX))/share/tobrelund/install_manifest.txt

install-build: deps
	cmake -S . -B $(INSTALL_BUILD) -G Ninja -DTOBRELUND_TESTS=OFF -DTOBRELUND_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX=$(abspath $(PREFIX))
	cmake --build $(INSTALL_BUILD) -j $(JOBS)

install: install-build
	cmake --install $(INSTALL_BUILD) --prefix $(abspath $(PREFIX)) --strip
	cp $(INSTALL_BUILD)/install_manifest.txt $(MANIFEST)

# Removes what was installed into PREFIX, and the configurations beside the
# plug-ins unless they were changed since.
uninstall:
	@test -f $(MANIFEST) || { echo "Nothing installed into $(abspath $(PREFIX))"; exit 1; }
	cmake -DPREFIX=$(abspath $(PREFIX)) -DMANIFEST=$(MANIFEST) -P tools/uninstall.cmake

# What a DSSI host sees of the plug-in.
analyse: build
	dssi_analyse_plugin -v $(BUILD)/libtobrelund.so

# Main job: the demo tune through the plug-in playing the example patches, and its spectrogram.
demo: build
	tools/demo-render $(BUILD) demo.wav
	sox -V1 demo.wav -n remix 1 spectrogram -x 1200 -y 513 -z 100 -t "Tobrelund: demo tune" -o demo.png
	@echo "Wrote demo.wav and demo.png"

# libFuzzer harnesses in a clang build of their own (ASan and UBSan on). fuzz-ci:
# about a minute per harness, then every kept input replayed; fuzz: long runs
# (FUZZ_TIME seconds each). New finds go to $(FUZZ_BUILD)/work, failures to
# $(FUZZ_BUILD)/crashes: copy a failing input into src/test/fuzz/corpus/HARNESS to keep it.
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 3600
FUZZ_CI_TIME ?= 60
FUZZERS = block values
fuzz-build: deps-dev
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DTOBRELUND_FUZZ=ON -DTOBRELUND_STRICT=$(STRICT)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

define run-fuzzers
	set -e; for h in $(FUZZERS); do \
	  mkdir -p $(FUZZ_BUILD)/work/$$h $(FUZZ_BUILD)/crashes; \
	  ASAN_OPTIONS=detect_leaks=0 $(FUZZ_BUILD)/src/test/fuzz/fuzz_$$h -max_total_time=$(1) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/crashes/$$h- $(FUZZ_BUILD)/work/$$h src/test/fuzz/corpus/$$h 2>&1 \
	    | grep -E '^(#|==|SUMMARY|stat::|Done|INFO: Seed)|ERROR: |runtime error' || true; \
	  ! ls $(FUZZ_BUILD)/crashes/$$h-* >/dev/null 2>&1 || { echo "fuzz_$$h failed: $(FUZZ_BUILD)/crashes"; exit 1; }; \
	done
endef

fuzz-ci: fuzz-build
	$(call run-fuzzers,$(FUZZ_CI_TIME))
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -L fuzz

fuzz: fuzz-build
	$(call run-fuzzers,$(FUZZ_TIME))

# A minute in real time, 32 instances (TOBRELUND_SOAK_SECONDS to change it); soak-asan: 15 s under ASan and UBSan.
soak: build
	$(BUILD)/src/test/soak_tests

soak-asan: deps-dev
	cmake -S . -B build-asan -G Ninja -DTOBRELUND_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS) --target soak_tests
	ASAN_OPTIONS=detect_leaks=0 TOBRELUND_SOAK_SECONDS=15 build-asan/src/test/soak_tests

clean:
	rm -rf $(BUILD) $(INSTALL_BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
