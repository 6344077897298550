#!/usr/bin/env bash
# What a user installs: the manual page formats without a warning, and both
# `cmake --install` and the Debian package give programs that chop, test and
# splice a set, a manual page that man finds and the bash completion of both
# programs.
#
# Usage: install_test.sh SOURCE_DIR BUILD_DIR [CMAKE [CPACK]]
set -euo pipefail
source_dir=$1
build_dir=$2
cmake=${3:-cmake}
cpack=${4:-cpack}
page="$source_dir/doc/sundra.1"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs a command that must print nothing on its error stream.
quiet() {
  local errors
  if ! errors=$("$@" 2>&1 >/dev/null); then
    fail "$* exited with an error: $errors"
  elif [ -n "$errors" ]; then
    fail "$* warned: $errors"
  fi
}

echo "== manual page lint"
for device in utf8 ascii ps; do
  quiet groff -man -ww -z -T"$device" "$page"
done
if command -v mandoc >/dev/null; then
  quiet mandoc -T lint -W warning "$page"
else
  fail "mandoc is missing: tools/setup.sh installs it"
fi

# A chop with compression over several volumes, a test and a splice in
# another directory; the rebuilt files must equal the originals. The set is
# chopped by one program and read back by the other, since both must write
# the same bytes.
round_trip() {
  local chopper=$1 reader=$2 work
  work=$(mktemp -d -p "$scratch")
  mkdir "$work/out"
  seq 1 150000 >"$work/Numbers.txt"
  head -c 70000 /dev/urandom >"$work/noise.bin"
  if ! (cd "$work" && "$chopper" c -c:2 -s:100000 set Numbers.txt noise.bin >chop.log); then
    fail "$chopper could not chop: $(cat "$work/chop.log")"
    return
  fi
  [ -f "$work/SET.S01" ] || fail "$chopper wrote a single volume"
  if ! (cd "$work" && "$reader" t set >test.log); then
    fail "$reader could not test the set: $(cat "$work/test.log")"
  fi
  grep -q "^NUMBERS.TXT .* Huffman$" "$work/test.log" || fail "$reader did not list NUMBERS.TXT"
  if ! (cd "$work/out" && "$reader" s ../set >splice.log); then
    fail "$reader could not splice: $(cat "$work/out/splice.log")"
    return
  fi
  cmp "$work/Numbers.txt" "$work/out/NUMBERS.TXT" || fail "$chopper/$reader: NUMBERS.TXT differs"
  cmp "$work/noise.bin" "$work/out/NOISE.BIN" || fail "$chopper/$reader: NOISE.BIN differs"
}

# The installed programs, the manual page in the tree under man_root, and man
# finding and rendering it there without a warning.
check_installed() {
  local bin_dir=$1 man_root=$2 what=$3
  for program in sundra sundra386; do
    [ -x "$bin_dir/$program" ] || fail "$what: $bin_dir/$program is missing"
  done
  [ -f "$man_root/man1/sundra.1.gz" ] || fail "$what: $man_root/man1/sundra.1.gz is missing"
  local copyright="${man_root%/man}/doc/sundra/copyright"
  [ -f "$copyright" ] || fail "$what: $copyright is missing"
  grep -q "^License: Expat" "$copyright" 2>/dev/null || fail "$what: $copyright names no licence"
  local completions="${man_root%/man}/bash-completion/completions" program registered
  for program in sundra sundra386; do
    registered=$(bash -c "source '$completions/$program' && complete -p $program" 2>&1) || true
    [ "$registered" = "complete -F _sundra $program" ] ||
      fail "$what: $completions/$program does not complete $program: $registered"
  done
  [ $failures -eq 0 ] || return 0
  round_trip "$bin_dir/sundra" "$bin_dir/sundra386"
  round_trip "$bin_dir/sundra386" "$bin_dir/sundra"

  local found
  found=$(MANPATH="$man_root" man -w sundra 2>&1) || true
  [ "$found" = "$man_root/man1/sundra.1.gz" ] || fail "$what: man -w sundra gave '$found'"
  local rendered
  rendered=$(MANPATH="$man_root" MANWIDTH=80 LC_ALL=C.UTF-8 man -P cat sundra 2>"$scratch/man.err") ||
    fail "$what: man sundra failed: $(cat "$scratch/man.err")"
  [ -s "$scratch/man.err" ] && fail "$what: man sundra warned: $(cat "$scratch/man.err")"
  for heading in NAME SYNOPSIS DESCRIPTION COMMANDS SWITCHES FILES "EXIT STATUS" EXAMPLES NOTES COPYRIGHT; do
    grep -q "^$heading\$" <<<"$rendered" || fail "$what: the manual has no $heading section"
  done
  grep -q "sundra, sundra386 - cut files into numbered volumes" <<<"$rendered" ||
    fail "$what: the manual has no NAME line"
  quiet man -l "$man_root/man1/sundra.1.gz"
}

echo "== cmake --install"
if DESTDIR="$scratch/destdir" "$cmake" --install "$build_dir" --prefix /usr >"$scratch/install.log" 2>&1; then
  check_installed "$scratch/destdir/usr/bin" "$scratch/destdir/usr/share/man" "cmake --install"
else
  fail "cmake --install: $(cat "$scratch/install.log")"
fi

echo "== cpack -G DEB"
if (cd "$build_dir" && "$cpack" -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1); then
  deb=$(find "$scratch/package" -maxdepth 1 -name 'sundra_2.0.0_amd64.deb' | head -n 1)
  if [ -z "$deb" ]; then
    fail "no sundra_2.0.0_amd64.deb: $(ls "$scratch/package")"
  else
    fields=$(dpkg-deb -f "$deb" Package Version Architecture Maintainer)
    grep -qx "Package: sundra" <<<"$fields" || fail "package name: $fields"
    grep -qx "Version: 2.0.0" <<<"$fields" || fail "package version: $fields"
    grep -qx "Architecture: amd64" <<<"$fields" || fail "package architecture: $fields"
    grep -q "^Maintainer: ." <<<"$fields" || fail "package maintainer: $fields"
    contents=$(dpkg-deb -c "$deb")
    grep -q "\./usr/bin/sundra386$" <<<"$contents" || fail "the package has no /usr/bin/sundra386"
    dpkg -x "$deb" "$scratch/root"
    check_installed "$scratch/root/usr/bin" "$scratch/root/usr/share/man" "the package"
  fi
else
  fail "cpack: $(cat "$scratch/cpack.log")"
fi

if [ $failures -ne 0 ]; then
  echo "install test: $failures failures"
  exit 1
fi
echo "install test: all checks passed"
