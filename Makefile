# Front door: every target installs what is missing, then builds with CMake.
PREFIX ?= /usr/local
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test install uninstall analyse demo clean

all: build

deps:
	tools/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Removes what the last install put in place, as CMake recorded it.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "Nothing installed from $(BUILD)"; exit 1; }
	xargs -d '\n' rm -fv < $(BUILD)/install_manifest.txt

# What a DSSI host sees of the plug-in.
analyse: build
	dssi_analyse_plugin -v $(BUILD)/libtobrelund.so

# Main job: the demo tune through the plug-in playing the example patches, and its spectrogram.
demo: build
	tools/demo-render $(BUILD) demo.wav
	sox -V1 demo.wav -n remix 1 spectrogram -x 1200 -y 513 -z 100 -t "Tobrelund: demo tune" -o demo.png
	@echo "Wrote demo.wav and demo.png"

clean:
	rm -rf $(BUILD)
