# Hardening of every build that is shipped or tested as shipped: the program as `cmake --install`
# puts it, the Debian package and the Windows zip. These are the flags that Debian's
# dpkg-buildflags gives on amd64 with all hardening on:
#
#   -fstack-protector-strong   a canary in every function with an array or an address taken
#   -D_FORTIFY_SOURCE=2        bounds-checked variants of the C library's string and I/O calls,
#                              where the size is known when compiling; needs optimisation, so
#                              Debug builds go without it
#   -fstack-clash-protection   a large stack allocation probes each page it skips
#   -fcf-protection            indirect branch targets marked for the processor's control-flow
#                              enforcement (x86)
#   -z relro, -z now           relocations resolved at start, then made read-only
#   PIE                        the program loaded at a random address like its libraries
#
# Each compiler flag is used where the compiler takes it for the target: mingw-w64 has no
# stack clash protection, and a PE file has no RELRO; its equivalents (ASLR with high entropy,
# no-execute data) are the linker's defaults there. The instrumented builds (sanitizers, coverage,
# fuzzing) are never shipped and go without: their run-time libraries do their own checking, and
# coverage builds without optimisation.
option(BASEDRILL_HARDEN "Build with the distribution's hardening flags" ON)

if(NOT BASEDRILL_HARDEN OR BASEDRILL_SANITIZE OR BASEDRILL_COVERAGE OR BASEDRILL_FUZZ)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(BASEDRILL_HARDENING_FLAGS)
foreach(flag IN ITEMS -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "BASEDRILL_CXX_HAS${flag}" result)
  check_cxx_compiler_flag(${flag} ${result})
  if(${result})
    add_compile_options(${flag})
    list(APPEND BASEDRILL_HARDENING_FLAGS ${flag})
  endif()
endforeach()

# A redefinition by CPPFLAGS of the same value (dpkg-buildflags' own) is harmless.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
list(APPEND BASEDRILL_HARDENING_FLAGS "-D_FORTIFY_SOURCE=2 (optimised builds)")

foreach(flag IN ITEMS -z,relro -z,now)
  string(MAKE_C_IDENTIFIER "BASEDRILL_LD_HAS${flag}" result)
  check_linker_flag(CXX LINKER:${flag} ${result})
  if(${result})
    add_link_options(LINKER:${flag})
    list(APPEND BASEDRILL_HARDENING_FLAGS -Wl,${flag})
  endif()
endforeach()

check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  list(APPEND BASEDRILL_HARDENING_FLAGS PIE)
endif()

list(JOIN BASEDRILL_HARDENING_FLAGS " " hardening)
message(STATUS "Hardening: ${hardening}")
