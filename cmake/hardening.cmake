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
# Each is used where the compiler and the C library take it for the target. For Windows the
# stack is probed by the system's own means (below), the stack protector and the fortified calls
# come from libssp, and a PE file has no RELRO or PIE flag; its equivalents (ASLR with high
# entropy, no-execute data) are the linker's defaults there. The page for the browser goes
# without: WebAssembly keeps its call stack and code out of the program's memory, checks the type
# of every indirect call, and has no dynamic linking to harden. The instrumented builds
# (sanitizers, coverage, fuzzing) are never shipped and go without too: their run-time libraries
# do their own checking, and coverage builds without optimisation.
option(BASEDRILL_HARDEN "Build with the distribution's hardening flags" ON)

if(NOT BASEDRILL_HARDEN OR EMSCRIPTEN OR BASEDRILL_SANITIZE OR BASEDRILL_COVERAGE
   OR BASEDRILL_FUZZ)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(BASEDRILL_HARDENING_FLAGS)

# The stack protector's guard and failure handler are in the C library on GNU/Linux and in
# libssp with mingw-w64, which the compiler links in when the flag is given at the link too. A
# function with an array makes the check link against them.
set(CMAKE_REQUIRED_FLAGS -fstack-protector-strong)
set(CMAKE_REQUIRED_LINK_OPTIONS -fstack-protector-strong)
check_cxx_source_compiles("
  #include <cstring>
  int main(int argc, char** argv) {
    char buffer[64];
    std::strcpy(buffer, argc > 1 ? argv[1] : \"\");
    return buffer[0];
  }" BASEDRILL_CXX_HAS_STACK_PROTECTOR)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(BASEDRILL_CXX_HAS_STACK_PROTECTOR)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong)
  list(APPEND BASEDRILL_HARDENING_FLAGS -fstack-protector-strong)
endif()

# Windows commits the stack a page at a time behind a guard page, and every function with a frame
# of a page or more probes it (___chkstk_ms): that is the stack clash protection there, and
# mingw-w64's gcc 12 fails with an internal error on -fstack-clash-protection with its SEH
# unwinding.
set(flags -fcf-protection)
if(NOT WIN32)
  list(PREPEND flags -fstack-clash-protection)
endif()
foreach(flag IN LISTS flags)
  string(MAKE_C_IDENTIFIER "BASEDRILL_CXX_HAS${flag}" result)
  check_cxx_compiler_flag(${flag} ${result})
  if(${result})
    add_compile_options(${flag})
    list(APPEND BASEDRILL_HARDENING_FLAGS ${flag})
  endif()
endforeach()

# Only where the C library's headers act on it, as glibc's and mingw-w64's do.
set(CMAKE_REQUIRED_FLAGS -O2)
set(CMAKE_REQUIRED_DEFINITIONS -D_FORTIFY_SOURCE=2)
check_cxx_source_compiles("
  #include <cstring>
  #if defined(__USE_FORTIFY_LEVEL)
  static_assert(__USE_FORTIFY_LEVEL >= 2, \"glibc does not fortify here\");
  #elif defined(__MINGW_FORTIFY_LEVEL)
  static_assert(__MINGW_FORTIFY_LEVEL >= 2, \"mingw-w64 does not fortify here\");
  #else
  #error the C library does not fortify its calls
  #endif
  int main() { return 0; }" BASEDRILL_CXX_HAS_FORTIFY)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(BASEDRILL_CXX_HAS_FORTIFY)
  # A redefinition by CPPFLAGS of the same value (dpkg-buildflags' own) is harmless.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  list(APPEND BASEDRILL_HARDENING_FLAGS "-D_FORTIFY_SOURCE=2 (optimised builds)")
endif()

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
