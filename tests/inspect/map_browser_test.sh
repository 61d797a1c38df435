#!/usr/bin/env bash
# Loads maps of korvath-inspect in headless Chromium and has each page check
# itself ("#selftest"): it draws with no error on the console, its totals are
# korvath-inspect's own (list and diff, passed in the address), a click zooms
# into a pack and the path bar leads back, and the changed files are marked.
#   map_browser_test.sh PACKER INSPECT EXAMPLES-FOLDER
# Chromium is a Debian package that scripts/setup.sh installs; without it
# the test fails.
set -uo pipefail
packer=$1 inspect=$2 examples=$3

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
    echo "FAILED: chromium is not installed (bash scripts/setup.sh installs it)"
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# load PAGE EXPECTED: the page's self-test outcome, then every line the
# browser printed for the page's console.
load() {
    local page=$1 expected=$2 profile
    profile=$(mktemp -d "$work/profile.XXXXXX")
    # --no-sandbox only because tests run as root in CI; the profile is a
    # fresh temporary folder.
    timeout 60 "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
        --user-data-dir="$profile" --window-size=1280,900 --enable-logging=stderr --v=0 \
        --dump-dom "file://$page#selftest&$expected" >"$work/dom.html" 2>"$work/browser.log"
    local outcome
    outcome=$(awk '/<pre id="selftest"/ { on = 1 } on { print } on && /<\/pre>/ { exit }' "$work/dom.html" |
        sed -e 's/<[^>]*>//g')
    if [ "$outcome" != "SELFTEST PASS" ]; then
        fail "$page: ${outcome:-the page wrote no outcome}"
    fi
    if grep -E 'CONSOLE|Uncaught|Refused to' "$work/browser.log"; then
        fail "$page: the browser's console has lines"
    fi
}

# Sums the totals of list (lines "Total: N entries, R bytes, S bytes stored").
totals() {
    awk '/^Total: / { n += $2; r += $4; s += $6 } END { printf "files=%d&real=%d&stored=%d", n, r, s }'
}

# The example project, packed, then changed: sword.tga grown, shield.tga
# deleted, bow.tga added, packed again.
cp -r "$examples/." "$work/project"
cd "$work/project" || exit 1
run="-s metin2/server.json -c metin2/emerge.json"
mkdir release out dmo-out
"$packer" $run -o release/ >/dev/null || fail "packing the example"
printf 'a longer sword' >>client/ui/icons/sword.tga
rm client/ui/icons/shield.tga
head -c 3000 /dev/zero | tr '\0' 'b' >client/ui/icons/bow.tga
"$packer" $run -o out/ >/dev/null || fail "packing the changed example"

# One build.
"$inspect" map $run --prefix release/ -o "$work/release.html" >/dev/null || fail "map of release/"
expected=$("$inspect" list $run --prefix release/ | totals)
load "$work/release.html" "$expected"

# The pair: the changes are those diff finds.
"$inspect" map $run --prefix out/ --against release/ -o "$work/pair.html" >/dev/null ||
    fail "map of out/ against release/"
expected=$("$inspect" list $run --prefix out/ | totals)
changes=$("$inspect" diff $run --prefix release/ --against out/ |
    awk '/^(added|removed|changed) / { c[$1]++ } END { printf "added=%d&removed=%d&changed=%d", c["added"], c["removed"], c["changed"] }')
[ "$changes" = "added=1&removed=1&changed=1" ] || fail "diff found $changes"
marked="ui/d:/ymir%20work/ui/icons/bow.tga,ui/d:/ymir%20work/ui/icons/shield.tga,ui/d:/ymir%20work/ui/icons/sword.tga"
load "$work/pair.html" "$expected&$changes&marked=$marked"

# A Digimon Masters build, named archives.
"$packer" -s dmo/server.json -c dmo/emerge.json -o dmo-out/ >/dev/null || fail "packing the example for DMO"
archives=$(ls dmo-out/*.hf | sed -e 's/\.hf$//')
# shellcheck disable=SC2086
"$inspect" map -s dmo/server.json $archives -o "$work/dmo.html" >/dev/null || fail "map of dmo-out/"
# shellcheck disable=SC2086
expected=$("$inspect" list -s dmo/server.json $archives | totals)
load "$work/dmo.html" "$expected"

if [ "$failures" -gt 0 ]; then
    echo "$failures map checks failed"
    exit 1
fi
echo "map checks passed"
