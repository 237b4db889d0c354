# The README's two commands:
#   make demo   runs the demo on the virtual board (outputs in epd-sim-out/)
#   make test   builds everything and runs all tests
# Each first installs the Debian packages the build needs (apt-get, with sudo when not root).

PRESET ?= default
BUILD_DIR := $(if $(filter default,$(PRESET)),build,build-$(PRESET))
OUT ?= epd-sim-out

BUILD_PACKAGES := cmake ninja-build g++ pkg-config libpng-dev zlib1g-dev \
                  libgtest-dev libgmock-dev libbenchmark-dev

.PHONY: all deps configure build demo test hw clean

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

# On a Raspberry Pi with liblgpio-dev installed: builds the hardware demo epd-demo.
hw: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --target epd-demo

clean:
	rm -rf build build-ci $(OUT)
