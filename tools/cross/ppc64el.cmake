# Cross-building velmora for Debian's ppc64el, with the compiler and qemu-user program that
# tools/cross/architectures names for it.
set(VELMORA_DEBIAN_ARCH ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
