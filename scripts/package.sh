#!/usr/bin/env bash
# Builds the Debian package of korvath-packer and korvath-inspect: a Release
# build of the two programs alone (no tests, no benchmarks) in build-package/,
# then cpack. Prints the path of the .deb as its last line. Installs only
# the Debian packages that this needs (bash scripts/setup.sh package).
#   bash scripts/package.sh && sudo apt-get install ./build-package/korvath-packer_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh package

build=build-package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKORVATH_TESTS=OFF -DKORVATH_BENCH=OFF -DKORVATH_SANITIZE=OFF -DKORVATH_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvath-packer korvath-inspect
rm -f "$build"/korvath-packer_*.deb
(cd "$build" && cpack -G DEB >/dev/null)

deb=$(find "$build" -maxdepth 1 -name 'korvath-packer_*.deb' | head -n 1)
if [ -z "$deb" ]; then
  echo "cpack wrote no package into $build" >&2
  exit 1
fi
echo "$(pwd)/$deb"
