# The README's two commands:
#   make demo   builds the demo and the virtual board only, and runs it (outputs in epd-sim-out/)
#   make test   builds everything (tests, benchmarks, tools, Python package) and runs all tests
# and for development:
#   make lint   clang-tidy and cppcheck over the project's own code
#   make fuzz   the fuzz targets for FUZZ_SECONDS seconds each (clang, libFuzzer)
#   make format / make format-check   clang-format over the project's own sources
#   make cross  arm64 and armhf builds, their tests under qemu-user, the real lgpio, the Pi packages
#   make packages  this machine's Debian packages, checked, and installed in a clean Debian 12 chroot
# Each first installs the Debian packages the build needs (apt-get, with sudo when not root).

PRESET ?= default
BUILD_DIR := $(if $(filter default,$(PRESET)),build,build-$(PRESET))
OUT ?= epd-sim-out
FUZZ_SECONDS ?= 60
FUZZ_BUILD_DIR := build-fuzz

# fonts-dejavu-extra holds the Oblique the Python dashboard example writes in;
# fontconfig's fc-match is what the tests ask which font a name finds here;
# python3-venv makes the venvs of docs/python.md and scripts/check-pip;
# libsystemd-dev is for the panel service's readiness and watchdog (sd_notify).
# libmosquitto-dev is the service's MQTT client; mosquitto and mosquitto-clients
# (and openssl, for a test CA) are the broker and the clients its tests run.
BUILD_PACKAGES := cmake ninja-build g++ pkg-config libpng-dev libjpeg62-turbo-dev libwebp-dev zlib1g-dev \
                  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-dejavu-extra fontconfig \
                  libgtest-dev libgmock-dev libbenchmark-dev pybind11-dev python3-dev python3-pytest python3-pil \
                  python3-numpy python3-venv libsystemd-dev libtomlplusplus-dev tzdata libmicrohttpd-dev \
                  gpiod python3-libgpiod python3-spidev \
                  libmosquitto-dev mosquitto mosquitto-clients openssl
LINT_PACKAGES := clang-tidy-14 cppcheck python3 shellcheck
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev
FORMAT_PACKAGES := clang-format-14

# make bench also needs valgrind (instruction counts), Pillow (the paint and picture
# comparisons) and photographs to import (a wallpaper package).
BENCH_PACKAGES := valgrind python3-pil plasma-workspace-wallpapers

.PHONY: all deps configure build demo test bench hw cross packages lint fuzz format format-check clean

all: build

deps:
	@scripts/install-deps $(BUILD_PACKAGES)

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

# Only the demo program and what it links (the virtual board, the driver, the
# paint library, the demo's pictures): a first run takes seconds, not the
# whole tree's build.
demo: configure
	cmake --build --preset $(PRESET) --target epd-demo-sim
	@scripts/run-demo $(BUILD_DIR) $(OUT)

test: build
	ctest --preset $(PRESET)

# Benchmarks side by side: the whole demo, one full frame per link, paint library against Pillow.
# valgrind goes in before the configure step, which looks for its callgrind.h.
bench: deps
	@scripts/install-deps $(BENCH_PACKAGES)
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	/usr/bin/python3 bench/run-benchmarks $(BUILD_DIR)

# On a Raspberry Pi with liblgpio-dev installed: builds the hardware programs
# (epd-demo, ...). Where CMake found no lgpio, says what to install.
hw: deps
	cmake --preset $(PRESET)
	@[ -s $(BUILD_DIR)/hw-programs.txt ] || { echo "make hw: lgpio not found; on Raspberry Pi OS: sudo apt install liblgpio-dev (elsewhere: make cross)" >&2; exit 1; }
	cmake --build --preset $(PRESET) --target hw

# The Pi's processors on this machine (scripts/cross); the real lgpio from the
# tarball LGPIO_SOURCE (default ../shared/third-party/lgpio-0.2.2.tar.gz).
cross: deps
	scripts/cross

# This machine's Debian packages from a Release tree (preset packages) into
# build-packages/packages/, checked as the cross ones are
# (scripts/check-packages), then installed with apt into a clean Debian 12
# chroot and used there (scripts/check-chroot: needs root). Where lgpio's
# source tarball LGPIO_SOURCE is, a static lgpio built from it
# (build-lgpio/host) makes the epd75 package too, which installs on plain
# Debian.
LGPIO_SOURCE ?= ../shared/third-party/lgpio-0.2.2.tar.gz
packages: deps
	if [ -f "$(LGPIO_SOURCE)" ]; then \
	  scripts/build-lgpio "$(LGPIO_SOURCE)" host "$(CURDIR)/build-lgpio/host" && \
	  cmake --preset packages -DLGPIO_INCLUDE_DIR="$(CURDIR)/build-lgpio/host/include" \
	    -DLGPIO_LIBRARY="$(CURDIR)/build-lgpio/host/lib/liblgpio.a"; \
	else cmake --preset packages; fi
	cmake --build --preset packages
	rm -rf build-packages/packages
	cd build-packages && cpack -G DEB >cpack.log || { cat cpack.log >&2; exit 1; }
	scripts/check-packages build-packages $$(dpkg --print-architecture)
	scripts/check-chroot build-packages/packages

lint: deps
	@scripts/install-deps $(LINT_PACKAGES)
	cmake --preset default
	scripts/lint build

fuzz: deps
	@scripts/install-deps $(FUZZ_PACKAGES)
	cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DEPD_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14
	cmake --build $(FUZZ_BUILD_DIR) --target fuzz-targets
	scripts/fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

format:
	@scripts/install-deps $(FORMAT_PACKAGES)
	scripts/format

format-check:
	@scripts/install-deps $(FORMAT_PACKAGES)
	scripts/format --check

clean:
	@! mountpoint -q build-chroot/root/proc || umount build-chroot/root/proc
	rm -rf build build-ci build-asan build-arm64 build-armhf build-hw-host build-lgpio build-packages build-python \
	  build-chroot $(FUZZ_BUILD_DIR) $(OUT)
