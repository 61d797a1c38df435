#!/usr/bin/env bash
# Builds the Windows programs on this Linux machine: cross-builds the
# libraries from Debian's source packages as static libraries into a cache
# outside the repository, checks them under Wine, builds the project with
# MinGW-w64, runs its tests under Wine through CTest and packs the programs
# into build-windows/korvath-packer-<version>-win64.zip, with the licence of
# every library linked into them (the zip step fails for a library without
# one), and their corresponding source into
# build-windows/korvath-packer-<version>-win64-source.zip.
#
# The cache (KORVATH_WINDOWS_CACHE, by default
# ${XDG_CACHE_HOME:-$HOME/.cache}/korvath-packer/windows) holds one prefix per
# set of source versions and compiler version; a second run finds every
# library there and builds only the project. The machine's own package
# sources are never touched: the source packages come through a private apt
# configuration inside the cache.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
here=$root/scripts/windows

step() { printf '== %s\n' "$*"; }
fail() {
  printf 'windows.sh: %s\n' "$*" >&2
  exit 1
}

# Runs a command with its output in a log file; on failure shows the end of it.
logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    printf 'windows.sh: failed: %s\n--- last lines of %s:\n' "$*" "$log" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

jobs=$(nproc)
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix

# --- 1. Tools ---------------------------------------------------------------
step "Installing the cross compilers, Wine and the build tools where missing"
need=()
for pair in "$cc:gcc-mingw-w64-x86-64-posix" "$cxx:g++-mingw-w64-x86-64-posix" \
  "/usr/lib/wine/wine64:wine64" "/usr/$host/lib/libz.a:libz-mingw-w64-dev" \
  "dpkg-source:dpkg-dev" "cmake:cmake" "make:make" "pkg-config:pkg-config" \
  "xz:xz-utils" "/usr/src/googletest/CMakeLists.txt:googletest" \
  "/usr/include/nlohmann/json.hpp:nlohmann-json3-dev" "/usr/include/cxxopts.hpp:libcxxopts-dev" \
  "g++:g++" "m4:m4" "python3:python3" "bison:bison" "groff:groff-base" "/usr/include/boost/locale.hpp:libboost-locale-dev"; do
  probe=${pair%%:*}
  if [[ $probe == /* ]]; then [[ -e $probe ]] && continue; else command -v "$probe" >/dev/null && continue; fi
  need+=("${pair#*:}")
done
if ((${#need[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  logged /tmp/korvath-windows-apt.log apt-get update
  logged /tmp/korvath-windows-apt.log apt-get install -y --no-install-recommends "${need[@]}"
fi

cache=${KORVATH_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvath-packer/windows}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# --- 2. Source packages -----------------------------------------------------
# Debian's source package names; each is fetched at the newest version the
# private lists offer, and the cache is keyed by those versions.
packages=(icu boost1.74 lz4 snappy lzo2 nettle libdeflate libzstd)

step "Updating the private list of Debian source packages"
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial"
cat >"$apt_dir/sources.list" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
EOF
apt_private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o Dir::Etc::Preferences=/dev/null
  -o Dir::Etc::PreferencesParts=/dev/null -o "Dir::Cache=$apt_dir/cache")
mkdir -p "$apt_dir/cache/archives/partial"
if ! apt-get "${apt_private[@]}" update >"$apt_dir/update.log" 2>&1; then
  # Offline: the lists of an earlier run still name what the cache holds.
  ls "$apt_dir/lists/"*Sources* >/dev/null 2>&1 ||
    fail "cannot read the Debian source lists (see $apt_dir/update.log)"
  echo "   (offline: using the lists of an earlier run)"
fi

# The versions of source package $1 the private lists offer, newest first.
offered_versions() {
  local sorted=() v i
  for v in $(apt-cache "${apt_private[@]}" showsrc "$1" 2>/dev/null | awk -v p="$1" \
    '/^Package: /{ok=($2==p)} ok && /^Version: /{print $2}' | sort -u); do
    for ((i = ${#sorted[@]}; i > 0; i--)); do
      dpkg --compare-versions "${sorted[i - 1]}" ge "$v" && break
      sorted[i]=${sorted[i - 1]}
    done
    sorted[i]=$v
  done
  printf '%s\n' "${sorted[@]}"
}

# The newest version of source package $1 that is in the cache or can be
# fetched into it (a mirror may lack the newest one of the security
# archive); fetches it when needed.
src=$cache/sources
mkdir -p "$src"
fetched_version() {
  local v
  for v in $(offered_versions "$1"); do
    [[ -f $src/${1}_${v#*:}.dsc ]] && { echo "$v"; return; }
    if (cd "$src" && apt-get "${apt_private[@]}" source --download-only "$1=$v" \
      >>"$src/fetch-$1.log" 2>&1) && [[ -f $src/${1}_${v#*:}.dsc ]]; then
      echo "$v"
      return
    fi
    echo "   $1 $v cannot be fetched (see $src/fetch-$1.log); trying an older one" >&2
  done
  fail "no source package $1 could be fetched"
}

step "Fetching the source packages not yet in the cache"
declare -A version
for p in "${packages[@]}"; do version[$p]=$(fetched_version "$p"); done
version[googletest]=$(dpkg-query -W -f '${Version}' googletest)
version[nlohmann-json3-dev]=$(dpkg-query -W -f '${Version}' nlohmann-json3-dev)
version[libcxxopts-dev]=$(dpkg-query -W -f '${Version}' libcxxopts-dev)
version[libz-mingw-w64-dev]=$(dpkg-query -W -f '${Version}' libz-mingw-w64-dev)
compiler=$($cxx -dumpfullversion)-$(dpkg-query -W -f '${Version}' g++-mingw-w64-x86-64-posix)

# One prefix per set of versions and compiler: a changed version builds a
# new prefix. Within it, a library is rebuilt when its recipe changes.
key=$({
  echo "compiler $compiler"
  for p in $(printf '%s\n' "${!version[@]}" | sort); do echo "$p ${version[$p]}"; done
} | sha256sum | cut -c1-16)
prefix=$cache/prefix-$key
work=$cache/work-$key
mkdir -p "$src" "$work" "$prefix/stamps"
echo "   cache prefix: $prefix"

# --- 3. Libraries -----------------------------------------------------------
export CACHE_PREFIX=$prefix CACHE_WORK=$work CACHE_SOURCES=$src JOBS=$jobs HOST=$host CC_CROSS=$cc CXX_CROSS=$cxx
# shellcheck source=windows/deps.sh
source "$here/deps.sh"
for lib in zlib headers lz4 snappy lzo2 nettle libdeflate libzstd icu boost googletest; do
  recipe=$(declare -f "build_$lib" | sha256sum | cut -c1-12)
  stamp=$prefix/stamps/$lib-$recipe
  if [[ -f $stamp ]]; then
    step "Library $lib: already in the cache"
    continue
  fi
  step "Library $lib: building ($(deps_describe "$lib"))"
  started=$SECONDS
  "build_$lib"
  echo "   built in $((SECONDS - started)) s"
  rm -rf "$work/src-$lib"* "$work/build-$lib"*
  touch "$stamp"
done

# --- 4. Wine ----------------------------------------------------------------
export WINEPREFIX=${KORVATH_WINEPREFIX:-/tmp/korvath-wine-$(id -u)}
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
step "Starting Wine (prefix $WINEPREFIX)"
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver64 -p >/dev/null 2>&1 || true
logged "$work/wine-start.log" "$wine" cmd /c exit 0
trap '/usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true' EXIT

toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake

step "Checking the libraries with a small program under Wine"
check=$work/check
rm -rf "$check"
logged "$work/check-configure.log" cmake -S "$here/check" -B "$check" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DKORVATH_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
logged "$work/check-build.log" cmake --build "$check" -j "$jobs"
bash "$here/system-dlls.sh" "$check/windows-check.exe"
# The lower-cased text must be the same bytes as the Linux build gives.
g++ -std=c++20 -O1 -o "$work/linux-check" "$here/check/lower.cpp" -lboost_locale
expected=$("$work/linux-check")
got=$("$wine" "$check/windows-check.exe" | tr -d '\r')
# ("àéî σας i̇stanbul 가한": a locale without UTF-8 would drop those letters.)
if [[ $got != "$expected" || $expected != c3a0c3a9c3ae20cf83ceb1cf82* ]]; then
  printf 'Linux:   %s\nWindows: %s\n' "$expected" "$got" >&2
  fail "the Windows check program did not give the Linux bytes"
fi
echo "   $got"
logged "$work/check-test.log" ctest --test-dir "$check" --output-on-failure

# --- 5. The project -----------------------------------------------------------
build=$root/build-windows
version_line=$(grep -m1 -E '^\s*VERSION [0-9.]+' CMakeLists.txt)
project_version=$(awk '{print $2}' <<<"$version_line")
step "Configuring korvath-packer $project_version for Windows in $build"
logged "$build-configure.log" cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DKORVATH_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DKORVATH_BENCH=OFF
mv "$build-configure.log" "$build/configure.log"

step "Building the programs and the tests"
logged "$build/build.log" cmake --build "$build" -j "$jobs"

step "Checking that the programs need no DLL but the system's"
for exe in korvath-packer korvath-inspect; do
  bash "$here/system-dlls.sh" "$build/$exe.exe"
done

step "Running the tests under Wine"
# Cases that do not pass under Windows yet are listed, one per line, in
# tests/windows/known-failures.txt and left out by a negative filter.
known=$(grep -v -E '^\s*(#|$)' tests/windows/known-failures.txt | paste -sd: - || true)
if [[ -n $known ]]; then
  echo "   left out: $(grep -c -v -E '^\s*(#|$)' tests/windows/known-failures.txt) cases of tests/windows/known-failures.txt"
  export GTEST_FILTER="-$known"
fi
ctest --test-dir "$build" --output-on-failure -j "$jobs"
unset GTEST_FILTER

# The same archives from both systems: the Linux packer of this tree (the
# Release build of scripts/test.sh, or one built here) against the .exe.
linux_packer=${KORVATH_LINUX_PACKER:-$root/build/korvath-packer}
if [[ ! -x $linux_packer ]]; then
  step "Building the Linux packer to compare with"
  logged "$build/linux-configure.log" cmake -S . -B "$build/linux" -DCMAKE_BUILD_TYPE=Release \
    -DKORVATH_TESTS=OFF -DKORVATH_BENCH=OFF
  logged "$build/linux-build.log" cmake --build "$build/linux" -j "$jobs" --target korvath-packer
  linux_packer=$build/linux/korvath-packer
fi
step "Comparing the archives of the Linux and the Windows packer byte for byte"
bash tests/windows/same-bytes.sh "$linux_packer" "$build/korvath-packer.exe" "$wine"

step "Packing the zip"
bash "$here/zip.sh" "$build" "$project_version" "$src"
echo "   $build/korvath-packer-$project_version-win64.zip"
echo "   $build/korvath-packer-$project_version-win64-source.zip"
