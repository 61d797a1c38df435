#!/usr/bin/env bash
# Sets up the machine, builds the packer and packs the example project in
# examples/ for both games into a fresh output folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target korvath-packer

out="$root/out/example-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out/metin2" "$out/dmo"

cd examples
for game in metin2 dmo; do
  echo
  echo "== $game"
  "$root/build/korvath-packer" -s "$game/server.json" -c "$game/emerge.json" -o "$out/$game/"
done

echo
echo "Packs written to $out:"
find "$out" -type f | sort | sed "s|^$out/|  |"
