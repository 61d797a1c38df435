#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Safe to run again: it does nothing when everything is present.
#   bash scripts/setup.sh            everything scripts/test.sh needs
#   bash scripts/setup.sh package    only what building the two programs and
#                                    their Debian package needs (scripts/package.sh)
set -euo pipefail

# Building korvath-packer and korvath-inspect.
build_packages=(
  cmake g++ make pkg-config
  nlohmann-json3-dev libcxxopts-dev libboost-locale-dev
  zlib1g-dev libsnappy-dev liblz4-dev liblzo2-dev libdeflate-dev nettle-dev
  libzstd-dev
)
# cpack's Debian package: dpkg-shlibdeps for its dependencies, file to find
# the programs among the files.
package_packages=(dpkg-dev file)
# The tests, the benchmarks, the fuzz targets and the format check, what
# the tests of the installed package use (man), the browser that loads the
# pages of korvath-inspect map (chromium), and what the guide's release
# script runs (jq, rsync), and the zstd program that decodes a patch's
# deltas in the tests (zstd).
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  locales
  man-db
  chromium
  jq rsync
  zstd
)

case "${1:-all}" in
  all) packages=("${build_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  package) packages=("${build_packages[@]}" "${package_packages[@]}") ;;
  *)
    echo "usage: bash scripts/setup.sh [package]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
