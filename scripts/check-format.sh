#!/usr/bin/env bash
# Checks that every C++ file of the repository is formatted as .clang-format
# asks, and names the files that are not. Run from anywhere; needs
# clang-format (bash scripts/setup.sh installs it). Fix a file with
#   clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format not found: install it (bash scripts/setup.sh does it)" >&2
  exit 1
fi

# The files git knows of, new ones included; outside a git work tree, every
# such file but those of build folders.
files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r -d '' file; do
    files+=("$file")
  done < <(git ls-files -z --cached --others --exclude-standard -- \
    '*.cpp' '*.cc' '*.cxx' '*.c' '*.h' '*.hh' '*.hpp')
else
  while IFS= read -r -d '' file; do
    files+=("${file#./}")
  done < <(find . \( -path './build*' -o -path ./out -o -path ./.git \) -prune -o -type f \
    \( -name '*.cpp' -o -name '*.cc' -o -name '*.cxx' -o -name '*.c' -o -name '*.h' \
    -o -name '*.hh' -o -name '*.hpp' \) -print0 | sort -z)
fi

# A file deleted but not yet committed is listed by git and not checked.
present=()
for file in "${files[@]}"; do
  if [ -f "$file" ]; then present+=("$file"); fi
done

# One call for all of them; only when it fails, one per file to name them.
unformatted=()
if [ "${#present[@]}" -gt 0 ] &&
  ! clang-format --dry-run --Werror "${present[@]}" >/dev/null 2>&1; then
  for file in "${present[@]}"; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
      unformatted+=("$file")
    fi
  done
fi

if [ "${#unformatted[@]}" -gt 0 ]; then
  echo "Not formatted as .clang-format asks ($(clang-format --version)):"
  printf '  %s\n' "${unformatted[@]}"
  echo "clang-format -i FILE formats one in place."
  exit 1
fi
echo "format: ${#present[@]} C++ files as .clang-format asks"
