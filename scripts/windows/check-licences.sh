#!/usr/bin/env bash
# Fails unless every static library that the Windows programs of
# BUILD_FOLDER were linked with has its licence in LICENCE_FOLDER:
#   check-licences.sh BUILD_FOLDER LICENCE_FOLDER
# The libraries are read from the programs' link commands (CMake's link.txt
# and the response file it hands the linker). The project's own libraries
# (relative paths) and Windows' import libraries (-l) need none; a library
# of the cross-built prefix that this script does not know fails too.
set -euo pipefail
build=$1
licences=$2

# The licence file (without .txt) of a library, by the name of its archive.
licence_of() {
  case $1 in
    libicu*.a | libsicu*.a) echo icu ;;
    libboost_*.a) echo boost ;;
    liblz4.a) echo lz4 ;;
    libsnappy.a) echo snappy ;;
    liblzo2.a) echo lzo ;;
    libnettle.a | libhogweed.a) echo nettle ;;
    libdeflate.a) echo libdeflate ;;
    libzstd.a) echo zstd ;;
    libz.a) echo zlib ;;
    *) return 1 ;;
  esac
}

# The runtimes are in every program, whatever the link command says.
for library in gcc-runtime mingw-w64-runtime; do
  [[ -s $licences/$library.txt ]] || { echo "check-licences.sh: licenses/$library.txt is missing" >&2; exit 1; }
done

checked=0
for program in app/CMakeFiles/korvath-packer.dir inspect/CMakeFiles/korvath-inspect.dir; do
  commands=()
  for file in link.txt linkLibs.rsp; do
    [[ -f $build/$program/$file ]] && commands+=("$build/$program/$file")
  done
  ((${#commands[@]})) || { echo "check-licences.sh: no link command in $build/$program" >&2; exit 1; }
  while read -r word; do
    case $word in
      /*.a) archive=$(basename "$word") ;;  # a library of the prefix (the project's are relative)
      *) continue ;;
    esac
    library=$(licence_of "$archive") ||
      { echo "check-licences.sh: ${program%%/*} links $archive, whose licence is not known" >&2; exit 1; }
    [[ -s $licences/$library.txt ]] ||
      { echo "check-licences.sh: ${program%%/*} links $archive, but licenses/$library.txt is missing" >&2; exit 1; }
    checked=$((checked + 1))
  done < <(cat "${commands[@]}" | tr -d '"' | tr -s ' \t' '\n' | grep -v '^$')
done
((checked > 0)) || { echo "check-licences.sh: no library found in the link commands of $build" >&2; exit 1; }
