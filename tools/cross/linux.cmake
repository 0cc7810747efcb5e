# What the cross builds for Linux share (the file of each architecture beside this one sets
# VELMORA_DEBIAN_ARCH first); the compiler, the multiarch directory, the processor and the
# emulator of that architecture come from its line of tools/cross/architectures. The C library
# and the compiler's own libraries come from /usr/VELMORA_TRIPLET; libraries for the tests only,
# such as MPFR, from the Debian packages of the architecture unpacked into VELMORA_TARGET_ROOT
# (tools/ci-arch does that), linked statically.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/architectures velmora_arch_line REGEX "^${VELMORA_DEBIAN_ARCH} ")
if(NOT velmora_arch_line)
  message(FATAL_ERROR "tools/cross/architectures has no line for ${VELMORA_DEBIAN_ARCH}")
endif()
string(REGEX REPLACE " +" ";" velmora_arch_fields "${velmora_arch_line}")
list(GET velmora_arch_fields 1 VELMORA_TRIPLET)
list(GET velmora_arch_fields 2 CMAKE_LIBRARY_ARCHITECTURE)
list(GET velmora_arch_fields 3 CMAKE_SYSTEM_PROCESSOR)
list(GET velmora_arch_fields 4 CMAKE_CROSSCOMPILING_EMULATOR)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELMORA_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORA_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_TRIPLET} ${VELMORA_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
