# Every dependency is a Debian package installed by scripts/setup.sh.
# A missing one stops the configuration with a message naming the package.

macro(korvath_require found package)
  if(NOT ${found})
    message(FATAL_ERROR "Missing dependency: install the Debian package '${package}' (bash scripts/setup.sh does it).")
  endif()
endmacro()

find_package(PkgConfig)
korvath_require(PKG_CONFIG_FOUND pkg-config)

# The Windows programs: every library is a static library in the prefix that
# scripts/windows.sh cross-builds, found below by the same targets as on
# Linux (the toolchain file points the searches and pkg-config there).
if(WIN32)
  if(NOT KORVATH_WINDOWS_PREFIX OR NOT EXISTS ${KORVATH_WINDOWS_PREFIX}/lib)
    message(FATAL_ERROR "Build the Windows programs with bash scripts/windows.sh: it builds the "
                        "libraries and gives their folder as KORVATH_WINDOWS_PREFIX.")
  endif()
  # Only system DLLs beside the programs: the C++ runtime and the threads
  # library are linked in as well.
  add_link_options(-static)
  set(Boost_USE_STATIC_LIBS ON)
  # The header-only libraries have their headers in the prefix.
  foreach(target nlohmann_json::nlohmann_json cxxopts::cxxopts)
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${KORVATH_WINDOWS_PREFIX}/include)
  endforeach()
  set(nlohmann_json_FOUND TRUE)
  set(cxxopts_FOUND TRUE)
endif()

if(NOT WIN32)
  find_package(nlohmann_json 3 QUIET)
  korvath_require(nlohmann_json_FOUND nlohmann-json3-dev)

  find_package(cxxopts QUIET)
  korvath_require(cxxopts_FOUND libcxxopts-dev)
endif()

find_package(Boost 1.74 QUIET COMPONENTS locale)
korvath_require(Boost_LOCALE_FOUND libboost-locale-dev)
if(WIN32)
  # Boost.Locale's ICU backend, static: ICU's libraries carry the "s" prefix.
  find_library(KORVATH_ICU_I18N sicuin REQUIRED)
  find_library(KORVATH_ICU_UC sicuuc REQUIRED)
  find_library(KORVATH_ICU_DATA sicudt REQUIRED)
  set_property(TARGET Boost::locale APPEND PROPERTY INTERFACE_LINK_LIBRARIES
               ${KORVATH_ICU_I18N} ${KORVATH_ICU_UC} ${KORVATH_ICU_DATA})
endif()

find_package(ZLIB QUIET)
korvath_require(ZLIB_FOUND zlib1g-dev)

find_package(Snappy QUIET CONFIG)
korvath_require(Snappy_FOUND libsnappy-dev)

pkg_check_modules(LZ4 QUIET IMPORTED_TARGET liblz4)
korvath_require(LZ4_FOUND liblz4-dev)

pkg_check_modules(LZO2 QUIET IMPORTED_TARGET lzo2)
korvath_require(LZO2_FOUND liblzo2-dev)
if(WIN32)
  # lzo2.pc names the lzo folder itself; the sources write <lzo/lzo1x.h>.
  set_property(TARGET PkgConfig::LZO2 APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               ${KORVATH_WINDOWS_PREFIX}/include)
endif()

pkg_check_modules(DEFLATE QUIET IMPORTED_TARGET libdeflate)
korvath_require(DEFLATE_FOUND libdeflate-dev)

pkg_check_modules(NETTLE QUIET IMPORTED_TARGET nettle)
korvath_require(NETTLE_FOUND nettle-dev)

pkg_check_modules(ZSTD QUIET IMPORTED_TARGET libzstd)
korvath_require(ZSTD_FOUND libzstd-dev)

if(KORVATH_TESTS)
  find_package(GTest QUIET)
  korvath_require(GTest_FOUND libgtest-dev)
endif()
if(KORVATH_BENCH)
  find_package(benchmark QUIET)
  korvath_require(benchmark_FOUND libbenchmark-dev)
endif()
