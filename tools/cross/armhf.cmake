# Cross-building velmora for Debian's armhf with g++-arm-linux-gnueabihf; its programs run under qemu-arm.
set(VELMORA_TRIPLET arm-linux-gnueabihf)
set(VELMORA_DEBIAN_ARCH armhf)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armhf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
