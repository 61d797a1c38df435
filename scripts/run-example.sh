#!/usr/bin/env bash
# Sets up the machine, builds the packer and packs the example project in
# examples/ for both games into a fresh output folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target korvath-packer korvath-inspect

out="$root/out/example-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out/metin2" "$out/dmo"

cd examples
for game in metin2 dmo; do
  echo
  echo "== $game"
  "$root/build/korvath-packer" -s "$game/server.json" -c "$game/emerge.json" -o "$out/$game/"
done

# Read every pack back and check it, as a release script would.
echo
echo "== verify"
"$root/build/korvath-inspect" verify -s metin2/server.json \
  "$out/metin2/ui" "$out/metin2/effect" "$out/metin2/sound" "$out/metin2/locale" "$out/metin2/maps"
"$root/build/korvath-inspect" verify -s dmo/server.json "$out/dmo/Data" "$out/dmo/Sound"

echo
echo "Packs written to $out:"
find "$out" -type f | sort | sed "s|^$out/|  |"
