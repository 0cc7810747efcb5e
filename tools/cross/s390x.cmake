# Cross-building velmora for Debian's s390x, with the compiler and qemu-user program that
# tools/cross/architectures names for it.
set(VELMORA_DEBIAN_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
