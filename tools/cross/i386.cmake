# Cross-building velmora for Debian's i386 with g++-i686-linux-gnu; its programs run under qemu-i386.
set(VELMORA_TRIPLET i686-linux-gnu)
set(VELMORA_DEBIAN_ARCH i386)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
