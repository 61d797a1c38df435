#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into <build folder>/fuzz/corpus,
# one folder per target, with the project's own writers (korvath-fuzz-corpus).
#   fuzz/make-corpus.sh [build folder, default build-fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
corpus="$build/fuzz/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
"$build/fuzz/korvath-fuzz-corpus" "$corpus" examples
for folder in "$corpus"/*/; do
  echo "seeds: $(basename "$folder"): $(find "$folder" -type f | wc -l) files"
done
