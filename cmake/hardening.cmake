# Hardening in every build but Debug: the stack protector, _FORTIFY_SOURCE (3 where the compiler
# and C library have it, else 2), stack clash protection where the target has it, relocations
# made read-only and bound at start, and a position-independent program. A packager's own choice
# for any of these, in CMAKE_CXX_FLAGS or CMAKE_EXE_LINKER_FLAGS, wins: that one is not added.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES CXX)

set(CMAKE_REQUIRED_FLAGS "-O2 -Werror -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
check_cxx_source_compiles("#include <cstdio>\nint main() { return std::puts(\"\"); }"
  VELMORA_HAS_FORTIFY_3)
unset(CMAKE_REQUIRED_FLAGS)
set(VELMORA_FORTIFY 2)
if(VELMORA_HAS_FORTIFY_3)
  set(VELMORA_FORTIFY 3)
endif()
check_cxx_compiler_flag(-fstack-clash-protection VELMORA_HAS_STACK_CLASH_PROTECTION)

string(TOUPPER "${CMAKE_BUILD_TYPE}" VELMORA_BUILD_TYPE)
set(VELMORA_GIVEN_COMPILE "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${VELMORA_BUILD_TYPE}}")
set(VELMORA_GIVEN_LINK "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${VELMORA_BUILD_TYPE}}")

# velmora_harden(COMPILE|LINK PATTERN FLAGS...): FLAGS, unless the given flags match PATTERN.
function(velmora_harden kind pattern)
  if(NOT VELMORA_GIVEN_${kind} MATCHES "${pattern}")
    if(kind STREQUAL COMPILE)
      add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${ARGN}>")
    else()
      add_link_options("$<$<NOT:$<CONFIG:Debug>>:${ARGN}>")
    endif()
  endif()
endfunction()

velmora_harden(COMPILE "-f(no-)?stack-protector" -fstack-protector-strong)
velmora_harden(COMPILE "_FORTIFY_SOURCE" -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${VELMORA_FORTIFY})
if(VELMORA_HAS_STACK_CLASH_PROTECTION)
  velmora_harden(COMPILE "-f(no-)?stack-clash-protection" -fstack-clash-protection)
endif()
velmora_harden(LINK "-z,? *(no)?relro" -Wl,-z,relro)
velmora_harden(LINK "-z,? *(now|lazy)" -Wl,-z,now)
