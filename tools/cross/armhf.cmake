# Cross-building velmora for Debian's armhf, with the compiler and qemu-user program that
# tools/cross/architectures names for it.
set(VELMORA_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
