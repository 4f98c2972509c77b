# Cross build for Linux on s390x, run under qemu-user (see linux-cross.cmake).
set(KTSR_CROSS_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
