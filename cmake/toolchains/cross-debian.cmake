# Shared part of the toolchain files beside this one: Debian's cross compilers
# and the target's libraries from multiarch -dev packages
# (scripts/install-cross-deps). The includer sets EPD_CROSS_TRIPLET,
# EPD_CROSS_PROCESSOR, EPD_CROSS_QEMU and EPD_DEBIAN_ARCH first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${EPD_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${EPD_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${EPD_CROSS_TRIPLET}-g++)
# The target's libraries sit in /usr/lib/<triplet>, found through the
# compiler's library architecture; programs to run during the build are the
# build machine's own.
set(CMAKE_LIBRARY_ARCHITECTURE ${EPD_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Tests and programs run under qemu-user, with the target's multiarch run-time
# libraries (libc6:<arch>, libstdc++6:<arch>). Not with -L /usr/<triplet>: a
# C++ program's forked child then never reaches its first system call.
set(CMAKE_CROSSCOMPILING_EMULATOR ${EPD_CROSS_QEMU})
# The architecture field of the Debian packages made here.
set(EPD_DEBIAN_ARCH ${EPD_DEBIAN_ARCH} CACHE STRING "Debian architecture of the packages")
