#!/usr/bin/env bash
# Packs the example project and a tree of awkward names with the Linux build
# and with the Windows build (run under Wine), for both games, every Metin2
# data type and every Digimon Masters hash-file version, with --reproducible,
# and compares every file written byte for byte.
#
#   bash tests/windows/same-bytes.sh LINUX_PACKER WINDOWS_PACKER_EXE [WINE]
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
wine=${3:-/usr/lib/wine/wine64}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/korvath-same-bytes.XXXXXX)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
cd "$work"

# ---- The inputs: the example project and a tree of awkward names. ----
cp -r "$root/examples/client" client
awkward=client/awkward
mkdir -p "$awkward/Ünïcödé/Σίσυφος" "$awkward/한글 폴더/깊은/더 깊은" "$awkward/Upper" \
  "$awkward/upper-too" "$awkward/dots.and spaces" "$awkward/cp949"
put() { mkdir -p "$(dirname "$1")"; printf '%s\n' "$2" >"$1"; }
put "$awkward/Ünïcödé/Éé.TXT" "accents, upper and lower"
put "$awkward/Ünïcödé/Σίσυφος/ΣΟΦΟΣ.txt" "a final sigma"
put "$awkward/Ünïcödé/İstanbul.Dds" "a dotted capital I"
put "$awkward/Ünïcödé/STRASSE-Straße.mse" "sharp s"
put "$awkward/Ünïcödé/😀 emoji.txt" "outside the basic plane"
put "$awkward/한글 폴더/깊은/더 깊은/파일.txt" "Hangul all the way down"
put "$awkward/Upper/ABC.TXT" "one of a case pair"
put "$awkward/upper-too/abc.txt" "the other of the pair"
put "$awkward/dots.and spaces/a.b.c .txt" "dots and a space"
put "$awkward/dots.and spaces/.hidden-but-packed" "a leading dot"
# Code page 949: a KS X 1001 syllable, one only in the extension (똠), a
# Hanja, full-width Latin, and characters the code page lacks (€ is there,
# ẞ and Ǆ are not).
put "$awkward/cp949/가똠漢ＡＢ.txt" "in the code page"
put "$awkward/cp949/€ẞǄ.txt" "partly outside the code page"
head -c 70000 /dev/zero | tr '\0' 'k' >"$awkward/compressible.txt"
# Bytes that do not compress, the same on every run.
python3 -c "import random,sys; r=random.Random(7); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(50000)))" \
  >"$awkward/noise.bin"

configure() {  # NAME GAME VALUE USE_UTF8
  local dir=cfg/$1
  mkdir -p "$dir"
  if [ "$2" = metin2 ]; then
    cat >"$dir/server.json" <<JSON
{"id": 1, "server": "same bytes", "client": {"game": "Metin2", "use-utf8": $4},
 "game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2, "epk-cryptation": $3,
          "eix-keys": "B99EB0026F69810563989B2879181A00",
          "epk-keys": "22B8B40464B26E1FAEEA1800A6F6FB1C",
          "generate-index": true, "new-index-format": false},
 "includes": ["ui", "sound", "locale", "maps", "effect", "awkward"]}
JSON
    cat >"$dir/emerge.json" <<JSON
{"ui": {"path": ["client/ui"], "basic": "d:/ymir work/ui", "exclude": ["*.bak"]},
 "sound": {"path": ["client/sound"], "nobasic": true,
           "rules": [{"match": ["*.wav"], "epk-cryptation": 0}]},
 "locale": {"path": ["client/locale"]},
 "maps": {"path": ["client/maps"], "autoreg": true},
 "effect": {"path": ["client/effect"]},
 "awkward": {"path": ["client/awkward"]}}
JSON
  else
    cat >"$dir/server.json" <<JSON
{"id": 2, "server": "same bytes", "client": {"game": "DigimonMasters", "use-utf8": $4},
 "game": {"pf-ext": ".pf", "hf-ext": ".hf", "pf-version": 16, "hf-version": $3},
 "includes": ["Data", "Locale", "Awkward"]}
JSON
    cat >"$dir/emerge.json" <<JSON
{"Data": {"path": ["client/ui", "client/effect", "client/maps"]},
 "Locale": {"path": ["client/locale"]},
 "Awkward": {"path": ["client/awkward"]}}
JSON
  fi
}

runs=()
for type in 0 1 2 6; do
  configure "metin2-$type" metin2 "$type" true
  runs+=("metin2-$type")
done
configure metin2-2-cp949 metin2 2 false
runs+=(metin2-2-cp949)
for version in 16 17 18; do
  configure "dmo-$version" dmo "$version" false
  runs+=("dmo-$version")
done
configure dmo-16-utf8 dmo 16 true
runs+=(dmo-16-utf8)

export WINEDEBUG=-all
failed=0
for run in "${runs[@]}"; do
  for side in linux windows; do
    mkdir -p "out-$side/$run"
    command=("$linux")
    [ "$side" = windows ] && command=("$wine" "$windows")
    if ! "${command[@]}" -s "cfg/$run/server.json" -c "cfg/$run/emerge.json" \
        -o "out-$side/$run/" --key-time 1700000000 >"out-$side/$run.log" 2>&1; then
      echo "FAIL $run: the $side build failed:"
      cat "out-$side/$run.log"
      failed=1
    fi
  done
  linux_files=$(cd "out-linux/$run" && find . -type f ! -name '.*korvath.lock' | LC_ALL=C sort)
  windows_files=$(cd "out-windows/$run" && find . -type f ! -name '.*korvath.lock' | LC_ALL=C sort)
  if [ -z "$linux_files" ]; then
    echo "FAIL $run: nothing was written"
    cat "out-linux/$run.log"
    failed=1
    continue
  fi
  if [ "$linux_files" != "$windows_files" ]; then
    echo "FAIL $run: the two builds wrote different files"
    diff <(echo "$linux_files") <(echo "$windows_files") || true
    failed=1
    continue
  fi
  differing=0
  while IFS= read -r file; do
    if ! cmp -s "out-linux/$run/$file" "out-windows/$run/$file"; then
      echo "FAIL $run: $file differs"
      differing=1
    fi
  done <<<"$linux_files"
  [ "$differing" = 0 ] && echo "ok   $run: $(echo "$linux_files" | wc -l) files, the same bytes"
  [ "$differing" = 0 ] || failed=1
done
exit "$failed"
