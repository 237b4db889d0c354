# The README's two commands:
#   make demo   runs the demo on the virtual board (outputs in epd-sim-out/)
#   make test   builds everything and runs all tests
# and for development:
#   make lint   clang-tidy and cppcheck over the project's own code
#   make fuzz   the fuzz targets for FUZZ_SECONDS seconds each (clang, libFuzzer)
#   make format / make format-check   clang-format over the project's own sources
# Each first installs the Debian packages the build needs (apt-get, with sudo when not root).

PRESET ?= default
BUILD_DIR := $(if $(filter default,$(PRESET)),build,build-$(PRESET))
OUT ?= epd-sim-out
FUZZ_SECONDS ?= 60
FUZZ_BUILD_DIR := build-fuzz

BUILD_PACKAGES := cmake ninja-build g++ pkg-config libpng-dev libjpeg62-turbo-dev zlib1g-dev \
                  libgtest-dev libgmock-dev libbenchmark-dev
LINT_PACKAGES := clang-tidy-14 cppcheck python3
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev
FORMAT_PACKAGES := clang-format-14

# make bench also needs valgrind (instruction counts) and Pillow (the paint comparison).
BENCH_PACKAGES := valgrind python3-pil

.PHONY: all deps configure build demo test bench hw lint fuzz format format-check clean

all: build

deps:
	@scripts/install-deps $(BUILD_PACKAGES)

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

demo: build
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

# On a Raspberry Pi with liblgpio-dev installed: builds the hardware demo epd-demo.
hw: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --target epd-demo

lint: deps
	@scripts/install-deps $(LINT_PACKAGES)
	cmake --preset default
	scripts/lint build

fuzz: deps
	@scripts/install-deps $(FUZZ_PACKAGES)
	cmake -S tests/fuzz -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14
	cmake --build $(FUZZ_BUILD_DIR)
	scripts/fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

format:
	@scripts/install-deps $(FORMAT_PACKAGES)
	scripts/format

format-check:
	@scripts/install-deps $(FORMAT_PACKAGES)
	scripts/format --check

clean:
	rm -rf build build-ci build-asan $(FUZZ_BUILD_DIR) $(OUT)
