# Cross-builds of the libraries, sourced by scripts/windows.sh. Each
# build_NAME installs static libraries, headers and a pkg-config or CMake
# description into CACHE_PREFIX, building in CACHE_WORK from the source
# packages in CACHE_SOURCES; only the libraries are built (no programs,
# tests, examples or documentation of the dependencies).

prefix=$CACHE_PREFIX

deps_describe() {
  case $1 in
    zlib) echo "copied from libz-mingw-w64-dev" ;;
    headers) echo "nlohmann-json and cxxopts headers" ;;
    googletest) echo "googletest ${version[googletest]}" ;;
    boost) echo "boost1.74 ${version[boost1.74]}: Locale with ICU, Thread" ;;
    *) echo "$1 ${version[$1]}" ;;
  esac
}

# Unpacks a source package with Debian's patches applied into a fresh folder;
# prints the folder.
unpack() {
  local package=$1 dir=$CACHE_WORK/src-$1
  # A tree left by a run that failed later is used again.
  if [[ ! -f $dir.unpacked ]]; then
    rm -rf "$dir"
    logged "$CACHE_WORK/unpack-$package.log" dpkg-source --no-check -x \
      "$CACHE_SOURCES/${package}_${version[$package]#*:}.dsc" "$dir"
    touch "$dir.unpacked"
  fi
  echo "$dir"
}

# A pkg-config description for a library installed without one.
write_pc() {
  local name=$1 libversion=$2 libs=$3 cflags=${4:--I\${includedir}}
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/$name.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $name
Description: $name (static, for Windows)
Version: $libversion
Libs: -L\${libdir} $libs
Cflags: $cflags
EOF
}

# The toolchain file serves the CMake-built libraries too.
cmake_cross() {
  cmake -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DKORVATH_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF "$@"
}

build_zlib() {
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "/usr/$HOST/lib/libz.a" "$prefix/lib/"
  cp "/usr/$HOST/include/zlib.h" "/usr/$HOST/include/zconf.h" "$prefix/include/"
}

# Header-only libraries: the Debian packages' own headers.
build_headers() {
  mkdir -p "$prefix/include"
  rm -rf "$prefix/include/nlohmann"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp /usr/include/cxxopts.hpp "$prefix/include/"
}

build_lz4() {
  local dir
  dir=$(unpack lz4)
  logged "$CACHE_WORK/lz4.log" make -C "$dir/lib" -j "$JOBS" liblz4.a CC="$CC_CROSS" AR="$HOST-ar" \
    CFLAGS="-O3"
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$dir/lib/liblz4.a" "$prefix/lib/"
  cp "$dir/lib/lz4.h" "$dir/lib/lz4hc.h" "$dir/lib/lz4frame.h" "$prefix/include/"
  write_pc liblz4 "${version[lz4]}" -llz4
}

build_snappy() {
  local dir
  dir=$(unpack snappy)
  logged "$CACHE_WORK/snappy.log" cmake_cross -S "$dir" -B "$CACHE_WORK/build-snappy" \
    -DSNAPPY_BUILD_TESTS=OFF -DSNAPPY_BUILD_BENCHMARKS=OFF
  # Debian's sources add a second static target writing the same libsnappy.a:
  # one of them is built, the install finds the file for both.
  logged "$CACHE_WORK/snappy.log" cmake --build "$CACHE_WORK/build-snappy" -j "$JOBS" --target snappy
  logged "$CACHE_WORK/snappy.log" cmake --install "$CACHE_WORK/build-snappy"
}

build_lzo2() {
  local dir
  dir=$(unpack lzo2)
  (cd "$dir" && logged "$CACHE_WORK/lzo2.log" ./configure --host="$HOST" CC="$CC_CROSS" \
    --prefix="$prefix" --disable-shared --enable-static)
  logged "$CACHE_WORK/lzo2.log" make -C "$dir" -j "$JOBS" src/liblzo2.la
  logged "$CACHE_WORK/lzo2.log" make -C "$dir" install-libLTLIBRARIES install-pkgincludeHEADERS \
    install-pkgconfigDATA
  rm -f "$prefix/lib/liblzo2.la"
}

build_nettle() {
  local dir
  dir=$(unpack nettle)
  # Only the hash functions are used: no public-key part, so no GMP.
  (cd "$dir" && logged "$CACHE_WORK/nettle.log" ./configure --host="$HOST" CC="$CC_CROSS" \
    --prefix="$prefix" --disable-shared --enable-static --disable-public-key \
    --disable-documentation --disable-openssl)
  # Debian's patches leave configure.ac newer than configure; configure is
  # not regenerated (their changes do not touch the library's build).
  local keep=(AUTOCONF=: AUTOHEADER=:)
  logged "$CACHE_WORK/nettle.log" make -C "$dir" -j "$JOBS" "${keep[@]}" libnettle.a
  logged "$CACHE_WORK/nettle.log" make -C "$dir" "${keep[@]}" install-static install-headers
  write_pc nettle "${version[nettle]}" -lnettle
}

# libzstd: the library alone, from its own Makefile (no programs).
build_libzstd() {
  local dir
  dir=$(unpack libzstd)
  logged "$CACHE_WORK/libzstd.log" make -C "$dir/lib" -j "$JOBS" libzstd.a CC="$CC_CROSS" \
    AR="$HOST-ar" CFLAGS="-O3" ZSTD_LEGACY_SUPPORT=0
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$dir/lib/libzstd.a" "$prefix/lib/"
  cp "$dir/lib/zstd.h" "$dir/lib/zstd_errors.h" "$dir/lib/zdict.h" "$prefix/include/"
  write_pc libzstd "${version[libzstd]}" -lzstd
}

build_libdeflate() {
  local dir
  dir=$(unpack libdeflate)
  # For MinGW its Makefile names the static library libdeflatestatic.lib.
  logged "$CACHE_WORK/libdeflate.log" make -C "$dir" -j "$JOBS" libdeflatestatic.lib CC="$CC_CROSS" \
    AR="$HOST-ar" DISABLE_SHARED=1
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$dir/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  cp "$dir/libdeflate.h" "$prefix/include/"
  write_pc libdeflate "${version[libdeflate]}" -ldeflate
}

build_googletest() {
  logged "$CACHE_WORK/googletest.log" cmake_cross -S /usr/src/googletest -B "$CACHE_WORK/build-googletest" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  logged "$CACHE_WORK/googletest.log" cmake --build "$CACHE_WORK/build-googletest" -j "$JOBS" --target install
}

# ICU: only the common and i18n libraries, and the stub data library. The
# programs use ICU through Boost.Locale for the "utf-8" locale and its
# lower-casing; the case mappings are compiled into the common library, so
# no locale data is needed (scripts/windows/check proves it under Wine).
# Without data, no ICU tools are needed either: the build for this machine
# that a cross-build refers to is configured only to describe it.
build_icu() {
  local dir
  dir=$(unpack icu)
  local hostdir=$CACHE_WORK/build-icu-host crossdir=$CACHE_WORK/build-icu-cross
  rm -rf "$hostdir" "$crossdir"
  mkdir -p "$hostdir" "$crossdir"
  local options=(--disable-shared --enable-static --disable-extras --disable-samples --disable-tests
    --disable-icuio --disable-layoutex --with-data-packaging=archive)
  (cd "$hostdir" && logged "$CACHE_WORK/icu.log" "$dir/source/configure" "${options[@]}" &&
    logged "$CACHE_WORK/icu.log" make config/icucross.mk config/icucross.inc)
  (cd "$crossdir" && logged "$CACHE_WORK/icu.log" "$dir/source/configure" --host="$HOST" \
    CC="$CC_CROSS" CXX="$CXX_CROSS" CPPFLAGS="-DU_STATIC_IMPLEMENTATION" --prefix="$prefix" \
    --with-cross-build="$hostdir" --disable-tools "${options[@]}")
  mkdir -p "$crossdir/lib" "$crossdir/bin"
  for part in stubdata common i18n; do
    logged "$CACHE_WORK/icu.log" make -C "$crossdir/$part" -j "$JOBS"
    logged "$CACHE_WORK/icu.log" make -C "$crossdir/$part" install
  done
}

build_boost() {
  local dir
  dir=$(unpack boost1.74)
  # Debian's sources leave out b2's generated parser, as Debian's own build does.
  (cd "$dir/tools/build" && logged "$CACHE_WORK/boost.log" bison -y -d -o src/engine/jamgram.cpp src/engine/jamgram.y)
  (cd "$dir" && logged "$CACHE_WORK/boost.log" ./bootstrap.sh --with-toolset=gcc)
  echo "using gcc : mingw : $CXX_CROSS ;" >"$CACHE_WORK/boost-user-config.jam"
  # Boost's build looks for ICU by the names of a shared build; a folder of
  # its own gives it the static libraries by those names.
  local icu=$CACHE_WORK/icu-for-boost
  rm -rf "$icu"
  mkdir -p "$icu/lib"
  ln -s "$prefix/include" "$icu/include"
  for name in uc:uc dt:dt dt:data in:in in:i18n; do
    ln -s "$prefix/lib/libsicu${name%:*}.a" "$icu/lib/libicu${name#*:}.a"
  done
  # Locale with the ICU backend only, so that every system lower-cases
  # through the same ICU; Thread with the Windows threads.
  rm -rf "$CACHE_WORK/build-boost"
  (cd "$dir" && logged "$CACHE_WORK/boost.log" ./b2 -j "$JOBS" -q --user-config="$CACHE_WORK/boost-user-config.jam" \
    --build-dir="$CACHE_WORK/build-boost" --prefix="$prefix" --layout=system \
    --with-locale --with-thread toolset=gcc-mingw target-os=windows threadapi=win32 \
    address-model=64 architecture=x86 variant=release link=static runtime-link=shared \
    -sICU_PATH="$icu" \
    boost.locale.icu=on boost.locale.iconv=off boost.locale.winapi=off boost.locale.std=off \
    boost.locale.posix=off define=U_STATIC_IMPLEMENTATION install)
  grep -Eq '^ *- icu +: yes' "$CACHE_WORK/boost.log" || fail "Boost.Locale was built without ICU"
}
