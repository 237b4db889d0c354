# 64-bit Raspberry Pi OS (arm64), with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(EPD_CROSS_TRIPLET aarch64-linux-gnu)
set(EPD_CROSS_PROCESSOR aarch64)
set(EPD_CROSS_QEMU qemu-aarch64)
set(EPD_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
