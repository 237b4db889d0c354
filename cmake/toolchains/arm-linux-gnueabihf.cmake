# 32-bit Raspberry Pi OS (armhf), with Debian's g++-arm-linux-gnueabihf:
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(EPD_CROSS_TRIPLET arm-linux-gnueabihf)
set(EPD_CROSS_PROCESSOR arm)
set(EPD_CROSS_QEMU qemu-arm)
set(EPD_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
# GCC notes that std::vector iterators are passed differently than before GCC 7.1;
# everything here is built with one compiler, so the note only hides real warnings.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
