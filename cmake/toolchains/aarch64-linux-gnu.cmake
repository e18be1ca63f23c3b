# Cross build for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu), the
# tests run under user-mode QEMU (qemu-user-static):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# scripts/test-aarch64 does this and runs the suite.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KORVANE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KORVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KORVANE_CROSS_TRIPLE}-g++)

# Libraries are the target's, from the cross compiler's folder only, so that none of the build
# machine's can be linked by mistake. Headers and CMake packages may also be the build
# machine's (the header-only CLI11 and nlohmann-json serve every processor); programs (python3,
# gperf) are always the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config, which find modules ask first, would name the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KORVANE_CROSS_TRIPLE}/lib/pkgconfig)

# ctest, and gtest_discover_tests at build time, run every target program through QEMU, which
# takes the target's dynamic loader and libraries from the cross compiler's folder.
find_program(KORVANE_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_QEMU_AARCH64} -L /usr/${KORVANE_CROSS_TRIPLE})
