# Cross build for Linux on KTSR_CROSS_PROCESSOR with Debian's cross compiler (package
# g++-PROCESSOR-linux-gnu), set by the toolchain file that includes this. The programs built run
# here under qemu-user (package qemu-user), with the target's C library from
# /usr/PROCESSOR-linux-gnu: CTest and gtest_discover_tests go through the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KTSR_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${KTSR_CROSS_PROCESSOR}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${KTSR_CROSS_PROCESSOR}-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${KTSR_CROSS_PROCESSOR} -L /usr/${KTSR_CROSS_PROCESSOR}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/${KTSR_CROSS_PROCESSOR}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
