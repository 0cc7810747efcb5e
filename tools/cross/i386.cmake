# Cross-building velmora for Debian's i386, with the compiler and qemu-user program that
# tools/cross/architectures names for it.
set(VELMORA_DEBIAN_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
