#!/usr/bin/env bash
# Packs the Windows programs with the documents, the example project and the
# licences of every library linked into them:
#   zip.sh BUILD_FOLDER VERSION SOURCES_FOLDER
# writes BUILD_FOLDER/korvath-packer-VERSION-win64.zip, holding one folder of
# the same name, and BUILD_FOLDER/korvath-packer-VERSION-win64-source.zip: the
# corresponding source of the programs (this project's files, the build
# scripts, and the Debian source packages of the GPL and LGPL libraries from
# SOURCES_FOLDER, where scripts/windows.sh fetched them).
# Fails when a library linked into a program has no licence in the zip.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
version=$2
sources=$3
name=korvath-packer-$version-win64
stage=$build/zip/$name
rm -rf "$build/zip" "$build/$name.zip" "$build/$name-source.zip"
mkdir -p "$stage/man" "$stage/docs" "$stage/licenses"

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

# --- Licences ----------------------------------------------------------------
# Every library in the programs, with the Debian package whose copyright file
# is its licence: "source" packages are the ones scripts/windows.sh fetched
# and built (their debian/copyright), "doc" packages are installed on this
# machine (/usr/share/doc/PACKAGE/copyright). The GCC runtime (libstdc++,
# libgcc) and the MinGW-w64 runtime (its C runtime and winpthreads) are
# linked into every program.
licences=(
  "icu source icu GPL-free"
  "boost source boost1.74 GPL-free"
  "lz4 source lz4 GPL-free"
  "snappy source snappy GPL-free"
  "lzo source lzo2 GPL"
  "nettle source nettle GPL"
  "libdeflate source libdeflate GPL-free"
  "zstd source libzstd GPL-free"
  "zlib doc libz-mingw-w64-dev GPL-free"
  "nlohmann-json doc nlohmann-json3-dev GPL-free"
  "cxxopts doc libcxxopts-dev GPL-free"
  "gcc-runtime doc gcc-mingw-w64-base GPL-free"
  "mingw-w64-runtime doc mingw-w64-x86-64-dev GPL-free"
)
gpl_sources=()
for entry in "${licences[@]}"; do
  read -r library kind package gpl <<<"$entry"
  target=$stage/licenses/$library.txt
  if [[ $kind == source ]]; then
    debian=$(find "$sources" -maxdepth 1 -name "${package}_*.debian.tar.xz" | sort -V | tail -n 1)
    [[ -n $debian ]] || { echo "zip.sh: no Debian source package of $package in $sources" >&2; exit 1; }
    tar -xJOf "$debian" debian/copyright >"$target"
    if [[ $gpl == GPL ]]; then
      gpl_sources+=("${debian%.debian.tar.xz}")
    fi
  else
    cp "/usr/share/doc/$package/copyright" "$target"
  fi
  [[ -s $target ]] || { echo "zip.sh: the licence of $library ($package) is empty" >&2; exit 1; }
done
# The copyright files point to the full texts of common licences in
# /usr/share/common-licenses, which a Windows machine does not have: the
# texts they name go along, in licenses/common-licenses/.
mkdir -p "$stage/licenses/common-licenses"
for text in $(grep -ho '/usr/share/common-licenses/[A-Za-z0-9.+-]*' "$stage"/licenses/*.txt | sort -u); do
  text=${text%.}
  [[ -f $text ]] || { echo "zip.sh: $text, named by a copyright file, is missing" >&2; exit 1; }
  cp "$text" "$stage/licenses/common-licenses/$(basename "$text").txt"
done
cat >"$stage/licenses/README.txt" <<TEXT
The licences of the libraries linked into korvath-packer.exe and
korvath-inspect.exe, each the copyright file of the Debian package it was
built from; the full texts of the common licences these files name
(/usr/share/common-licenses/...) are in common-licenses/. The programs as a
whole are shared under the GNU General Public License, version 2 or later (LZO is GPL-2+ and is linked statically; Nettle
is taken under its GPL-2+ choice; the other libraries' licences allow it).
Their corresponding source is the zip $name-source.zip beside this one.
TEXT

# Every static library a program was linked with must have its licence here.
bash scripts/windows/check-licences.sh "$build" "$stage/licenses"

# --- Corresponding source ----------------------------------------------------
source_stage=$build/zip/$name-source
mkdir -p "$source_stage/korvath-packer-$version" "$source_stage/debian-sources"
# The project's files as built (those git tracks), build scripts included.
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$source_stage/korvath-packer-$version"
for package in "${gpl_sources[@]}"; do
  for file in "$package".dsc "$package".debian.tar.xz "${package%-*}".orig.tar.*; do
    cp "$file" "$source_stage/debian-sources/"
  done
done
cat >"$source_stage/README.txt" <<TEXT
The corresponding source of $name.zip: korvath-packer-$version/ holds the
project as built (scripts/windows.sh and scripts/windows/ build the libraries
and the programs), debian-sources/ the Debian source packages of the GPL and
LGPL libraries linked into the programs (unpack with dpkg-source -x FILE.dsc).
TEXT

# Python's zipfile flags UTF-8 names as such (zip 3.0 does not), so that
# Windows shows them right; entries in sorted order.
for folder in "$name" "$name-source"; do
  (cd "$build/zip" && python3 - "../$folder.zip" "$folder" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for folder, folders, files in os.walk(sys.argv[2]):
        folders.sort()
        for name in sorted(files):
            archive.write(os.path.join(folder, name))
PY
  )
done
rm -rf "$build/zip"
