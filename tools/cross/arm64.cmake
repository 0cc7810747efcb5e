# Cross-building velmora for Debian's arm64 with g++-aarch64-linux-gnu; its programs run under qemu-aarch64.
set(VELMORA_TRIPLET aarch64-linux-gnu)
set(VELMORA_DEBIAN_ARCH arm64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
