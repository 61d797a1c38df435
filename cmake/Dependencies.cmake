# Every dependency is a Debian package installed by scripts/setup.sh.
# A missing one stops the configuration with a message naming the package.

macro(korvath_require found package)
  if(NOT ${found})
    message(FATAL_ERROR "Missing dependency: install the Debian package '${package}' (bash scripts/setup.sh does it).")
  endif()
endmacro()

find_package(PkgConfig)
korvath_require(PKG_CONFIG_FOUND pkg-config)

find_package(nlohmann_json 3 QUIET)
korvath_require(nlohmann_json_FOUND nlohmann-json3-dev)

find_package(cxxopts QUIET)
korvath_require(cxxopts_FOUND libcxxopts-dev)

find_package(Boost 1.74 QUIET COMPONENTS locale)
korvath_require(Boost_LOCALE_FOUND libboost-locale-dev)

find_package(ZLIB QUIET)
korvath_require(ZLIB_FOUND zlib1g-dev)

find_package(Snappy QUIET CONFIG)
korvath_require(Snappy_FOUND libsnappy-dev)

pkg_check_modules(LZ4 QUIET IMPORTED_TARGET liblz4)
korvath_require(LZ4_FOUND liblz4-dev)

pkg_check_modules(LZO2 QUIET IMPORTED_TARGET lzo2)
korvath_require(LZO2_FOUND liblzo2-dev)

pkg_check_modules(DEFLATE QUIET IMPORTED_TARGET libdeflate)
korvath_require(DEFLATE_FOUND libdeflate-dev)

pkg_check_modules(NETTLE QUIET IMPORTED_TARGET nettle)
korvath_require(NETTLE_FOUND nettle-dev)

if(KORVATH_TESTS)
  find_package(GTest QUIET)
  korvath_require(GTest_FOUND libgtest-dev)
endif()
if(KORVATH_BENCH)
  find_package(benchmark QUIET)
  korvath_require(benchmark_FOUND libbenchmark-dev)
endif()
