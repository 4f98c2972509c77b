# Cross build for Linux on aarch64, run under qemu-user (see linux-cross.cmake).
set(KTSR_CROSS_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
