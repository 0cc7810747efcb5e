# Cross-building velmora for Debian's ppc64el with g++-powerpc64le-linux-gnu; its programs run under qemu-ppc64le.
set(VELMORA_TRIPLET powerpc64le-linux-gnu)
set(VELMORA_DEBIAN_ARCH ppc64el)
set(CMAKE_LIBRARY_ARCHITECTURE powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux.cmake)
