#!/usr/bin/env bash
# Measures korvath-inspect patch and apply on megaglest-data (Debian package
# megaglest-data, installed when missing), one Metin2 pack (type 2) per top
# folder, both builds with --reproducible: seven source files of a few KB
# changed in the two largest packs (techs, tilesets). Prints the patch's size,
# the times to make and apply it, and what copying the changed files whole
# would take. Then the peak memory of diff --fetch-list, manifest and patch on
# a build of one 600 MB file of which some bytes change.
#   bash bench/patch.sh [BUILD_FOLDER]     (default build/)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
packer=$build/korvath-packer
inspect=$build/korvath-inspect
top=/usr/share/games/megaglest
if [ ! -d "$top" ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends megaglest-data
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

packs=$(cd "$top" && ls)
includes=$(printf '"%s",' $packs)
cat >server.json <<JSON
{"id": 1, "server": "bench", "client": {"game": "Metin2", "use-utf8": true},
 "game": {"eix-ext": ".eix", "epk-ext": ".epk", "eix-cryptation": 2, "epk-cryptation": 2,
          "eix-keys": "B99EB0026F69810563989B2879181A00",
          "epk-keys": "22B8B40464B26E1FAEEA1800A6F6FB1C"},
 "includes": [${includes%,}]}
JSON
{
  echo "{"
  first=1
  for pack in $packs; do
    [ $first -eq 1 ] || echo ","
    first=0
    printf '"%s": {"path": ["tree/%s"], "nobasic": true}' "$pack" "$pack"
  done
  echo "}"
} >emerge.json
cp -R "$top" tree
mkdir old new
"$packer" -s server.json -c emerge.json -o old/ --reproducible >/dev/null

# Seven source files of a few KB (XML of units and tilesets), a line added to each.
changed=$( (find tree/techs -name '*.xml' -size -8k -size +2k | sort | head -n 4;
            find tree/tilesets -name '*.xml' -size -8k -size +2k | sort | head -n 3) )
[ "$(wc -l <<<"$changed")" -eq 7 ] || { echo "not seven files: $changed" >&2; exit 1; }
while IFS= read -r file; do
  printf '<!-- changed -->\n' >>"$file"
done <<<"$changed"
"$packer" -s server.json -c emerge.json -o new/ --reproducible >/dev/null

seconds() { python3 -c 'import sys,time; print("%.2f" % (time.time() - float(sys.argv[1])))' "$1"; }
peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }

sync
start=$(date +%s.%N)
/usr/bin/time -v -o make.time "$inspect" patch -s server.json -c emerge.json \
  --prefix old/ --against new/ -o patch >make.out
made=$(seconds "$start")
cp -R old client
rm -f client/.korvath.lock
sync
start=$(date +%s.%N)
/usr/bin/time -v -o apply.time "$inspect" apply patch client >apply.out
applied=$(seconds "$start")
[ "$("$inspect" manifest --id --prefix client/)" = "$("$inspect" manifest --id --prefix new/)" ] ||
  { echo "the client is not the new build" >&2; exit 1; }

whole=$(python3 - <<'PY'
import json
m = json.load(open("patch/manifest.json"))
to = {f["path"]: f["size"] for f in m["to"]["files"]}
print(sum(to[c["path"]] for c in m["changed"]))
PY
)
patchBytes=$(du -sb patch | cut -f1)
sync
start=$(date +%s.%N)
mkdir whole
python3 - <<'PY'
import json, shutil
m = json.load(open("patch/manifest.json"))
for c in m["changed"]:
    shutil.copyfile("new/" + c["path"], "whole/" + c["path"].replace("/", "_"))
PY
sync
copied=$(seconds "$start")
echo "megaglest-data, Metin2 type 2, --reproducible, 7 source files changed:"
tail -n 1 make.out
echo "patch folder: $patchBytes bytes; the changed files whole: $whole bytes"
echo "make: $made s, peak $(peak make.time) KiB; apply: $applied s, peak $(peak apply.time) KiB;" \
     "copying the changed files whole (and syncing): $copied s"
tail -n 1 apply.out

# One 600 MB file, some bytes of it changed.
mkdir -p big/old big/new
head -c 600000000 /dev/urandom >big/old/data.bin
cp big/old/data.bin big/new/data.bin
printf 'changed' | dd of=big/new/data.bin bs=1 seek=300000000 conv=notrunc status=none
for command in "diff --fetch-list" "manifest" "patch -o big/patch"; do
  case $command in
    manifest) args=(manifest --prefix big/new/) ;;
    diff*) args=(diff --fetch-list --prefix big/old/ --against big/new/) ;;
    patch*) args=(patch --prefix big/old/ --against big/new/ -o big/patch) ;;
  esac
  sync
  start=$(date +%s.%N)
  /usr/bin/time -v -o big.time "$inspect" "${args[@]}" >/dev/null || [ $? -eq 1 ]
  echo "600 MB file, $command: $(seconds "$start") s, peak $(peak big.time) KiB"
done
echo "600 MB file, patch folder: $(du -sb big/patch | cut -f1) bytes"
cp -R big/old big/client
sync
start=$(date +%s.%N)
/usr/bin/time -v -o big.time "$inspect" apply big/patch big/client >/dev/null
echo "600 MB file, apply: $(seconds "$start") s, peak $(peak big.time) KiB"
