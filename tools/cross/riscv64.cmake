# Cross-building velmora for Debian's riscv64, with the compiler and qemu-user program that
# tools/cross/architectures names for it.
set(VELMORA_DEBIAN_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
