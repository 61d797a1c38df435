#!/usr/bin/env bash
# Completes command lines of the built programs with the bash completion and
# checks what it offers.
#   completion_test.sh COMPLETION-FILE PACKER INSPECT
set -uo pipefail
completion=$1 packer=$2 inspect=$3

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

bash -n "$completion" || fail "bash -n $completion"
# shellcheck source=/dev/null
source "$completion"
[ "$(complete -p korvath-packer 2>/dev/null)" = "complete -F _korvath korvath-packer" ] ||
    fail "korvath-packer is not registered: $(complete -p korvath-packer 2>&1)"
[ "$(complete -p korvath-inspect 2>/dev/null)" = "complete -F _korvath korvath-inspect" ] ||
    fail "korvath-inspect is not registered: $(complete -p korvath-inspect 2>&1)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p out/sub client
touch server.json emerge.json

# expect WORDS... -- EXPECTED...: completes the last word of WORDS (the
# program first) and compares the offers, sorted, with EXPECTED.
expect() {
    local words=() expected=()
    while [ "$1" != "--" ]; do words+=("$1"); shift; done
    shift
    expected=("$@")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    _korvath "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    want=$(printf '%s\n' "${expected[@]}" | sort | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "completing '${words[*]}': offered '$got', expected '$want'"
}

expect "$packer" --s -- --server --state --strict
expect "$packer" --se -- --server
expect "$packer" --c -- --commit-each-pack --config
expect "$packer" -s -- -s
expect "$packer" --v -- --version
expect "$packer" -s server.json -o o -- out
expect "$packer" -s se -- server.json
expect "$packer" -c e -- emerge.json
expect "$inspect" "" -- $("$inspect" --help | sed -n '/^Usage:/{n;p;}' | grep -oE '[a-z]+(\|[a-z]+)+' | tr '|' ' ')
expect "$inspect" v -- verify
expect "$inspect" -s server.json l -- list
expect "$inspect" --n -- --names
expect "$inspect" --j -- --json
expect "$inspect" extract --names c -- client
expect "$inspect" verify -s server.json o -- out
expect "$inspect" -s server.json ma -- manifest map
expect "$inspect" -s server.json man -- manifest
expect "$inspect" pa -- patch
expect "$inspect" --fe -- --fetch-list
expect "$inspect" --ch -- --changed-only
expect "$inspect" patch -o o -- out
expect "$inspect" map -o s -- server.json

# Every option of --help is offered after "-".
help_options=$("$packer" --help | grep -oE '^  (-[[:alnum:]], |    )--[-[:alnum:]]+' | tr -d ',' | tr -s ' ' '\n' | grep . | sort | tr '\n' ' ')
COMP_WORDS=("$packer" -) COMP_CWORD=1 COMPREPLY=()
_korvath "$packer" - "$packer"
offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
[ "$offered" = "$help_options" ] || fail "'-' offered '$offered', --help lists '$help_options'"

if [ "$failures" -gt 0 ]; then
    echo "$failures completion checks failed"
    exit 1
fi
echo "completion checks passed"
