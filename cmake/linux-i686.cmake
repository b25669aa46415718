# 32-bit x86 Linux with the host's multilib compiler:
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake \
#         -DORV_GTEST_FROM_SOURCE=/usr/src/googletest
# The kernel of a 64-bit build machine may refuse 32-bit programs, so the
# tests run under qemu-i386 user-mode emulation when it is installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Debian's multiarch directory for i386: libraries and packages found for
# the build machine's own architecture must not be picked up.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
    /usr/lib/x86_64-linux-gnu/cmake)

# ORV_UNDER_EMULATOR tells the few tests that measure the process itself
# (address-space limits) that the emulator's figures are not the program's.
find_program(ORV_QEMU_I386 qemu-i386)
if(ORV_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORV_QEMU_I386} -E ORV_UNDER_EMULATOR=1)
endif()
