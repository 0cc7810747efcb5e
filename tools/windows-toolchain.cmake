# Cross-building velmora.exe for 64-bit Windows with MinGW-w64 (the -posix compilers, whose
# threads GoogleTest needs), linked statically so that the program needs no other files. The
# tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Hardened as Debian builds its programs: the stack protector, whose runtime (libssp) -static
# links in; the checked string and memory functions, where the MinGW-w64 headers have them;
# address randomisation with 64-bit bases and a stack and heap that cannot run code.
set(VELMORA_WINDOWS_HARDENING -fstack-protector-strong)
file(STRINGS ${CMAKE_FIND_ROOT_PATH}/include/_mingw_mac.h VELMORA_MINGW_FORTIFIES
  REGEX "__MINGW_FORTIFY_LEVEL")
if(VELMORA_MINGW_FORTIFIES)
  list(APPEND VELMORA_WINDOWS_HARDENING -D_FORTIFY_SOURCE=2)
endif()
list(JOIN VELMORA_WINDOWS_HARDENING " " VELMORA_WINDOWS_HARDENING)
set(CMAKE_C_FLAGS_INIT "${VELMORA_WINDOWS_HARDENING}")
set(CMAKE_CXX_FLAGS_INIT "${VELMORA_WINDOWS_HARDENING}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-static -fstack-protector-strong -Wl,--dynamicbase,--nxcompat,--high-entropy-va")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
