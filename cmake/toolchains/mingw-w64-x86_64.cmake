# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers (the posix
# thread model, for std::thread), the tests run under Wine. The libraries come
# from the prefix that scripts/windows.sh builds: give it as
# -DKORVATH_WINDOWS_PREFIX=DIR (scripts/windows.sh does).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVATH_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVATH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVATH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVATH_MINGW_TRIPLE}-windres)

# Try-compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVATH_WINDOWS_PREFIX)
if(NOT KORVATH_WINDOWS_PREFIX AND DEFINED ENV{KORVATH_WINDOWS_PREFIX})
  set(KORVATH_WINDOWS_PREFIX $ENV{KORVATH_WINDOWS_PREFIX})
endif()

# Libraries and headers only from the prefix and the compiler's own tree;
# programs (pkg-config) from this machine.
set(CMAKE_FIND_ROOT_PATH ${KORVATH_WINDOWS_PREFIX} /usr/${KORVATH_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: the programs need no DLL but the system's.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config reads the prefix's descriptions, never this machine's.
if(KORVATH_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${KORVATH_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Test programs run under Wine (CTest and gtest_discover_tests use this).
# Debian's wine64 package puts no command on PATH.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
