# Cross-building velmora for Debian's s390x with g++-s390x-linux-gnu; its programs run under qemu-s390x.
set(VELMORA_TRIPLET s390x-linux-gnu)
set(VELMORA_DEBIAN_ARCH s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
