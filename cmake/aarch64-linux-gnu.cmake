# Toolchain for the arm64 (aarch64) Linux build: Debian 12's cross compiler,
# with the arm64 PC/SC and Boost headers and libraries of Debian's multiarch
# packages (dpkg --add-architecture arm64; scripts/install-arm64-deps), which
# lie under / in the aarch64-linux-gnu folders beside the machine's own.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# find_package and find_library look in lib/aarch64-linux-gnu only, so that
# the machine's x86_64-linux-gnu Boost and libraries are never taken.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs of this build run under user-mode emulation, called explicitly
# (no binfmt needed); -L / gives it the arm64 loader /lib/ld-linux-aarch64.so.1
# and the libraries in /usr/lib/aarch64-linux-gnu.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /)
