#!/usr/bin/env bash
# The bash completion: for each line, typed up to the cursor, the words it
# offers, in a directory with a set, a file and a subdirectory.
#
# Usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
: >PHOTOS.S00
: >PHOTOS.S01
: >notes.txt
mkdir usb
: >usb/WORK.S00

# A case per line: what is typed, a tab, the replies joined by blanks.
cases=$(
  cat <<'CASES'
sundra 	c s t r i '?' help --help --version
sundra r	r
sundra c -	-s: -c -c:0 -c:1 -c:2 -l -p -r: -f: --filter=
sundra c -c:	0 1 2
sundra C -l -r	-r:
sundra r -	-r: -p
sundra t p	PHOTOS
sundra T usb/	usb/WORK
sundra s 	PHOTOS usb
sundra s photos 	-
sundra t photos 	
sundra c -l backup n	notes.txt
sundra c -l backup notes.txt -	-
sundra386 t P	PHOTOS
CASES
)

failures=0
while IFS=$'\t' read -r typed expected; do
  got=$(
    COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
    # shellcheck disable=SC1090
    source "$completion"
    compopt() { :; }  # only a completion that bash itself runs may set options
    COMP_LINE=$typed
    COMP_POINT=${#typed}
    _sundra || true
    echo "${COMPREPLY[*]}"
  )
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$typed' offered '$got', not '$expected'"
    failures=$((failures + 1))
  fi
done <<<"$cases"

for program in sundra sundra386; do
  registered=$(bash -c "source '$completion'; complete -p $program")
  [ "$registered" = "complete -F _sundra $program" ] || {
    echo "FAIL: $program is registered as '$registered'"
    failures=$((failures + 1))
  }
done

if [ $failures -ne 0 ]; then
  echo "completion test: $failures failures"
  exit 1
fi
echo "completion test: all checks passed"
