#!/usr/bin/env bash
# Runs the guide's release script as printed, in fresh folders: once over the
# example project, which it must publish without the packer's hidden files,
# and once over a configuration that --strict refuses, whose problems it must
# print from the report and whose exit code it must keep.
#   release_script_test.sh GUIDE EXAMPLES PROGRAM_FOLDER
set -euo pipefail
guide=$1
examples=$2
programs=$(cd "$3" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first sh block after "A release script, run in the folder".
awk '/^A release script, run in the folder/ { found = 1 }
     found && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$guide" >"$work/release.sh"
if ! grep -q korvath-packer "$work/release.sh"; then
  echo "FAIL: no release script found in $guide" >&2
  exit 1
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A project folder as a user has it: configuration and client files only.
project() {
  mkdir -p "$1"
  cp "$examples/metin2/server.json" "$examples/metin2/emerge.json" "$1/"
  cp -R "$examples/client" "$1/client"
}

export PATH="$programs:$PATH"

# Packs and publishes.
project "$work/good"
(cd "$work/good" && PUBLISH_TO="$work/published/" bash "$work/release.sh") \
  >"$work/good.out" 2>"$work/good.err" || fail "the script failed: $(cat "$work/good.err")"
grep -qx 'ui: written' "$work/good.out" || fail "no outcome of ui printed: $(cat "$work/good.out")"
[ -f "$work/published/Index" ] && [ -f "$work/published/ui.epk" ] ||
  fail "the packs were not published: $(ls -A "$work/published")"
[ -e "$work/good/out/.korvath.lock" ] || fail "the run left no lock to leave behind"
hidden=$(cd "$work/published" && find . -name '.*' ! -name .)
[ -z "$hidden" ] || fail "hidden files were published: $hidden"

# A second run finds every pack up to date and still publishes.
(cd "$work/good" && PUBLISH_TO="$work/published/" bash "$work/release.sh") \
  >"$work/again.out" 2>&1 || fail "the second run failed: $(cat "$work/again.out")"
grep -qx 'ui: up-to-date' "$work/again.out" || fail "ui not up to date: $(cat "$work/again.out")"
# It made a patch from the first run's release, applied it to a copy of that
# release and published it.
grep -qx 'Client build/check is already up to date' "$work/again.out" ||
  fail "the patch was not checked on a copy of the release: $(cat "$work/again.out")"
ls "$work/published/patches/"*/manifest.json >/dev/null 2>&1 ||
  fail "no patch was published: $(ls -A "$work/published")"

# A changed client file goes into the next patch, which applies to the release.
sleep 1
echo "changed" >>"$work/good/client/$(cd "$work/good/client" && find . -type f | head -n 1)"
(cd "$work/good" && PUBLISH_TO="$work/published/" bash "$work/release.sh") \
  >"$work/third.out" 2>&1 || fail "the run after a change failed: $(cat "$work/third.out")"
grep -q '^Patch applied to build/check: ' "$work/third.out" ||
  fail "the patch of a change was not applied: $(cat "$work/third.out")"

# Refused by --strict: the problems come from the report, the exit code is
# the packer's, and nothing is published.
project "$work/bad"
sed -i 's/"server":/"servre": "typo", "server":/' "$work/bad/server.json"
status=0
(cd "$work/bad" && PUBLISH_TO="$work/not-published/" bash "$work/release.sh") \
  >"$work/bad.out" 2>"$work/bad.err" || status=$?
[ "$status" -eq 1 ] || fail "exit code $status instead of 1"
grep -q '^unknown-key: --> ERROR: file server.json: unknown key /servre' "$work/bad.err" ||
  fail "the refusal was not printed from the report: $(cat "$work/bad.err")"
[ ! -e "$work/not-published" ] || fail "a refused run was published"
echo "release script: published, and refused as the guide says"
