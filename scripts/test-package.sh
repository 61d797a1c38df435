#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), installs it with apt-get,
# runs the installed programs as a user would (--version, packing and
# verifying the example project from the installed documentation), finds the
# man pages with man, checks that the copyright file names every library the
# programs link, and removes the package again. Needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
# man among others: package.sh sets up only what building the package needs.
bash scripts/setup.sh

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
# Waits for the package lock when another apt-get or dpkg holds it.
apt_get() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=300 "$@"; }

deb=$(bash scripts/package.sh | tail -n 1)
echo "== package $deb"

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...: runs the command, counts the result
  local description=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $description"
  fi
}

installed() { dpkg-query -W -f='${Status}' korvath-packer 2>/dev/null | grep -q "install ok installed"; }
if installed; then
  echo "korvath-packer is installed already: it is replaced by this build and removed at the end"
fi

work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  if installed; then apt_get remove -y -qq korvath-packer >/dev/null; fi
}
trap cleanup EXIT

# Container images often keep dpkg from unpacking documentation and man pages
# (path-exclude in /etc/dpkg/dpkg.cfg.d). Let this package's files through,
# so that what is checked below is what the package holds.
dpkg_options=()
if grep -qsE '^path-exclude=?.*/usr/share/(doc|man)' /etc/dpkg/dpkg.cfg.d/* /etc/dpkg/dpkg.cfg; then
  echo "dpkg excludes documentation or man pages here; including those of korvath-packer"
  for path in '/usr/share/doc/korvath-packer/*' '/usr/share/man/man1/korvath-*'; do
    dpkg_options+=(-o "Dpkg::Options::=--path-include=$path")
  done
fi
apt_get install -y -qq --no-install-recommends "${dpkg_options[@]}" "$deb" >/dev/null

version=$(dpkg-query -W -f='${Version}' korvath-packer)
check "the programs are installed in /usr/bin" \
  test -x /usr/bin/korvath-packer -a -x /usr/bin/korvath-inspect
check "korvath-packer --version" \
  grep -qx "korvath-packer $version" <(cd "$work" && korvath-packer --version)
check "korvath-inspect --version" \
  test "$(cd "$work" && korvath-inspect --version)" = "korvath-inspect $version"

# The example project, packed and verified from a copy of the installed one.
cp -r /usr/share/doc/korvath-packer/examples "$work/examples"
pack_and_verify() {
  cd "$work/examples" || return 1
  mkdir -p out/metin2 out/dmo
  korvath-packer -s metin2/server.json -c metin2/emerge.json -o out/metin2/ &&
    korvath-packer -s dmo/server.json -c dmo/emerge.json -o out/dmo/ &&
    korvath-inspect verify -s metin2/server.json \
      out/metin2/ui out/metin2/effect out/metin2/sound out/metin2/locale out/metin2/maps &&
    korvath-inspect verify -s dmo/server.json out/dmo/Data out/dmo/Sound &&
    test -s out/metin2/Index
}
check "packing and verifying the installed example project" pack_and_verify

check "man -w korvath-packer" \
  test "$(man -w korvath-packer)" = /usr/share/man/man1/korvath-packer.1
check "man -w korvath-inspect" \
  test "$(man -w korvath-inspect)" = /usr/share/man/man1/korvath-inspect.1
for program in korvath-packer korvath-inspect; do
  check "the bash completion of $program is installed and parses" \
    bash -n "/usr/share/bash-completion/completions/$program"
done
for document in README.md guide.md formats.md report.schema.json; do
  check "the documentation is installed: $document" test -s "/usr/share/doc/korvath-packer/$document"
done
check "the copyright file is installed and names the licence" \
  grep -qx "License: Expat" /usr/share/doc/korvath-packer/copyright
# The Debian package of every shared library the programs link is named in
# the copyright file, with its licence.
copyright_names_linked_libraries() {
  local program library path package unnamed=0
  for program in /usr/bin/korvath-packer /usr/bin/korvath-inspect; do
    for library in $(readelf -d "$program" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
      path=$(ldd "$program" | awk -v library="$library" '$1 == library {print $3}')
      package=$(dpkg -S "*/$(basename "$(dirname "$path")")/$library" 2>/dev/null | sed -n '1s/:.*//p')
      if [ -z "$package" ] || ! grep -qF "($package" /usr/share/doc/korvath-packer/copyright; then
        echo "$program links $library (package ${package:-unknown}), not named in the copyright file"
        unnamed=1
      fi
    done
  done
  return "$unnamed"
}
check "the copyright file names every library the programs link" copyright_names_linked_libraries

apt_get remove -y -qq korvath-packer >/dev/null
check "removing the package removes the programs" \
  test ! -e /usr/bin/korvath-packer -a ! -e /usr/bin/korvath-inspect

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
