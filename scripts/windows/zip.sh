#!/usr/bin/env bash
# Packs the Windows programs with the documents and the example project:
# zip.sh BUILD_FOLDER VERSION writes BUILD_FOLDER/korvath-packer-VERSION-win64.zip
# holding one folder of the same name.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
version=$2
name=korvath-packer-$version-win64
stage=$build/zip/$name
rm -rf "$build/zip" "$build/$name.zip"
mkdir -p "$stage/man" "$stage/docs"

cp "$build/korvath-packer.exe" "$build/korvath-inspect.exe" "$stage/"
x86_64-w64-mingw32-strip "$stage/korvath-packer.exe" "$stage/korvath-inspect.exe"
cp README.md "$stage/README.md"
cp LICENSE "$stage/LICENSE.txt"
cp docs/guide.md "$stage/docs/guide.md"
cp -r examples "$stage/examples"
# The man pages as plain text (no overstriking), from the pages the build
# configured with this version.
for page in korvath-packer korvath-inspect; do
  groff -man -Tutf8 -P-c -P-b -P-u "$build/man/$page.1" >"$stage/man/$page.txt"
done

# Python's zipfile flags UTF-8 names as such (zip 3.0 does not), so that
# Windows shows them right; entries in sorted order.
(cd "$build/zip" && python3 - "../$name.zip" "$name" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for folder, folders, files in os.walk(sys.argv[2]):
        folders.sort()
        for name in sorted(files):
            archive.write(os.path.join(folder, name))
PY
)
rm -rf "$build/zip"
