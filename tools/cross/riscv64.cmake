# Cross-building velmora for Debian's riscv64 with g++-riscv64-linux-gnu; its programs run under qemu-riscv64.
set(VELMORA_TRIPLET riscv64-linux-gnu)
set(VELMORA_DEBIAN_ARCH riscv64)
set(CMAKE_LIBRARY_ARCHITECTURE riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
