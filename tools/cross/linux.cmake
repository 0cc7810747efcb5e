# What the cross builds for Linux share (the file of each architecture beside this one sets
# VELMORA_TRIPLET and the rest first). The C library and the compiler's own libraries come from
# /usr/VELMORA_TRIPLET; libraries for the tests only, such as MPFR, from the Debian packages of
# the architecture unpacked into VELMORA_TARGET_ROOT (tools/ci-arch does that), linked
# statically.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELMORA_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORA_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_TRIPLET} ${VELMORA_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
