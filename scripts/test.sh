#!/usr/bin/env bash
# Sets up the machine, checks the formatting, builds, and runs every test
# three times: in a Release build, in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and in a build with ThreadSanitizer. Every
# build treats compiler warnings as errors (KORVATH_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# First, as it takes seconds: names the C++ files clang-format would change.
bash scripts/check-format.sh

jobs=$(nproc)

# Release (-O3, no assertions), as the package is built: the optimiser's
# warnings and code without assertions are tested here; the sanitizer build
# below keeps the assertions.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVATH_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVATH_SANITIZE=ON -DKORVATH_BENCH=OFF \
  -DKORVATH_WERROR=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# Once more under ThreadSanitizer, for the worker threads of packing with
# several jobs. Kernels with wide address randomisation break its memory
# layout, so the tests run with randomisation off where setarch can do that.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_TSAN=ON -DKORVATH_BENCH=OFF \
  -DKORVATH_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs"
no_aslr=()
if setarch "$(uname -m)" -R true >/dev/null 2>&1; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "${no_aslr[@]}" ctest --test-dir build-tsan --output-on-failure -j "$jobs"

# Every fuzz target for about 20 seconds, from seeds written by our own
# writers; a crash, hang, leak or sanitizer report fails the run. Needs clang.
if command -v clang++ >/dev/null 2>&1; then
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKORVATH_FUZZ=ON -DKORVATH_TESTS=OFF -DKORVATH_BENCH=OFF \
    -DKORVATH_WERROR=ON >/dev/null
  cmake --build build-fuzz -j "$jobs"
  timeout 300 bash fuzz/run.sh 20 build-fuzz
else
  echo "clang++ not found: fuzz targets not run"
fi

# The Debian package: a Release build of the two programs, installed with
# apt-get, run from its installed files and removed again. It is built as a
# user builds it, without KORVATH_WERROR: the Release build above has
# compiled the same sources with it.
bash scripts/test-package.sh

# The Windows programs: the libraries cross-built into a cache outside the
# repository (the first time; a rerun takes minutes), the project built with
# MinGW-w64, its tests run under Wine, and the zip packed.
bash scripts/windows.sh
