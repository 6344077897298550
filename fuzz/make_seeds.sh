#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target into OUT/<target>/, from sets
# that our own writer makes: small files chopped in all three modes, in one
# volume and in three, with a file of length 0, in the 2.0 form and the long
# form, a version 1.0 set made from a stored version 2.0 one, and sets with one
# and two recovery volumes, whole and damaged. Usage: fuzz/make_seeds.sh SUNDRA OUT
set -euo pipefail
sundra=$(realpath "$1")
out=$(realpath -m "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"/{walk,rle,huffman,command_line,recovery}
cd "$work"

python3 - <<'PY'
import random
random.seed(1993)
words = b"the volume set of sundra splits files into pieces and joins them back".split()
open("TEXT.TXT", "wb").write(b" ".join(random.choice(words) for _ in range(380))[:2500])
open("RANDOM.BIN", "wb").write(bytes(random.randrange(256) for _ in range(700)))
open("RUNS.BIN", "wb").write(b"\0" * 300 + b"ab" * 40 + b"\xff" * 200 + bytes(range(256)))
open("EMPTY.TXT", "wb").write(b"")
PY

separator='#VOLUME#'
# A walk input: the flags byte (bit 0 splice; bits 1-2 the -c switch, 3 none), then the volumes.
walk_seed() {
  local name=$1 flags=$2
  shift 2
  {
    printf "\\x$flags"
    local first=1
    for volume in "$@"; do
      [ $first = 1 ] || printf '%s' "$separator"
      first=0
      cat "$volume"
    done
  } >"$out/walk/$name"
}

for mode in 0 1 2; do
  mkdir one$mode three$mode
  (cd one$mode && "$sundra" c -c:$mode set ../TEXT.TXT ../EMPTY.TXT ../RUNS.BIN >/dev/null)
  (cd three$mode && "$sundra" c -c:$mode -s:1024 set ../TEXT.TXT ../RANDOM.BIN >/dev/null)
  for set in one$mode three$mode; do
    volumes=("$set"/SET.S*)
    walk_seed "$set-test" 06 "${volumes[@]}"
    walk_seed "$set-splice" 07 "${volumes[@]}"
  done
done

# The long form (-l): headers with the host name and their check, in all three modes, in one
# volume and in three.
for mode in 0 1 2; do
  mkdir long$mode longthree$mode
  (cd long$mode && "$sundra" c -l -c:$mode set ../TEXT.TXT ../EMPTY.TXT ../RUNS.BIN >/dev/null)
  (cd longthree$mode && "$sundra" c -l -c:$mode -s:1024 set ../TEXT.TXT ../RANDOM.BIN >/dev/null)
  for set in long$mode longthree$mode; do
    volumes=("$set"/SET.S*)
    walk_seed "$set-test" 06 "${volumes[@]}"
    walk_seed "$set-splice" 07 "${volumes[@]}"
  done
done

# Standard input of the long form through a command: its record carries its
# size and CRCs in a trailer after its bytes, in one volume and in three.
for mode in 0 1 2; do
  mkdir trailer$mode trailerthree$mode
  (cd trailer$mode && "$sundra" c -l -c:$mode --filter='cat > $FILE' set - <../TEXT.TXT >/dev/null)
  (cd trailerthree$mode && "$sundra" c -l -c:$mode -s:1024 --filter='cat > $FILE' set - <../TEXT.TXT >/dev/null)
  for set in trailer$mode trailerthree$mode; do
    volumes=("$set"/SET.S*)
    walk_seed "$set-test" 06 "${volumes[@]}"
    walk_seed "$set-splice" 07 "${volumes[@]}"
  done
done

# Version 1.0 holds one record without its mode byte: the stored set of one
# file, with the other signature and the mode byte cut out.
mkdir v1 && (cd v1 && "$sundra" c set ../RUNS.BIN >/dev/null)
{ printf 'SUNDRA 1.0\x1a\x00'; tail -c +13 v1/SET.S00 | head -c 25; tail -c +39 v1/SET.S00; } >v1/OLD.S00
walk_seed v1-test 06 v1/OLD.S00
walk_seed v1-splice-stored 07 v1/OLD.S00
walk_seed v1-splice-huffman 05 v1/OLD.S00

# The coded data alone: what follows the first header of a one-volume set.
for file in TEXT.TXT RUNS.BIN RANDOM.BIN; do
  for mode in 1 2; do
    mkdir "data$mode$file"
    (cd "data$mode$file" && "$sundra" c -c:$mode set "../$file" >/dev/null)
    target=$([ $mode = 1 ] && echo rle || echo huffman)
    { printf '\x00'; tail -c +39 "data$mode$file/SET.S00"; } >"$out/$target/stream-$file"
    { printf '\x01'; cat "$file"; } >"$out/$target/file-$file"
  done
done

# A recovery input (fuzz/recovery_input.h): the flags byte (bits 0-1 the data
# volumes less one, bit 2 seal the indexes, bit 4 lay them out first, bit 3
# rebuild recovery volumes too), then the data volumes, an empty one for a
# missing one, then the recovery volumes.
recovery_seed() {
  local name=$1 flags=$2
  shift 2
  {
    printf "\\x$flags"
    local first=1
    for volume in "$@"; do
      [ $first = 1 ] || printf '%s' "$separator"
      first=0
      [ "$volume" = missing ] || cat "$volume"
    done
  } >"$out/recovery/$name"
}

mkdir r1 r2 rlong
(cd r1 && "$sundra" c -c:2 -r:1 set ../TEXT.TXT ../EMPTY.TXT ../RUNS.BIN >/dev/null)
(cd r2 && "$sundra" c -c:0 -s:1024 -r:2 set ../RANDOM.BIN ../RUNS.BIN >/dev/null)
(cd rlong && "$sundra" c -l -c:1 -s:1024 -r:1 set ../TEXT.TXT ../RANDOM.BIN >/dev/null)
[ "$(ls r2/SET.S* | wc -l)" = 2 ] && [ "$(ls rlong/SET.S* | wc -l)" = 3 ] ||
  { echo "make_seeds: the recovery sets are not of two and three data volumes" >&2; exit 1; }
head -c 600 r2/SET.S01 >r2/CUT.S01
head -c 9000 r2/SET.R00 >r2/CUT.R00
recovery_seed r1-whole 14 r1/SET.S00 r1/SET.R00
recovery_seed r1-missing 04 missing r1/SET.R00
recovery_seed r2-whole 15 r2/SET.S00 r2/SET.S01 r2/SET.R00 r2/SET.R01
recovery_seed r2-cut 05 r2/SET.S00 r2/CUT.S01 r2/SET.R00 r2/SET.R01
recovery_seed r2-two-missing 1d missing missing r2/SET.R00 r2/SET.R01
recovery_seed r2-recovery-cut 0d r2/SET.S00 r2/CUT.S01 r2/CUT.R00 r2/SET.R01
recovery_seed rlong-missing 16 rlong/SET.S00 missing rlong/SET.S02 rlong/SET.R00

args() { local name=$1; shift; printf '%s\0' "$@" | head -c -1 >"$out/command_line/$name"; }
args chop c -c:2 -s:1024 'a:\arc\work' '*.*'
args chop-floppy c -f:b 'c:\backup\data' file.txt
args one-argument c report.doc
args splice s -c data
args test t 'c:data.doc' extra.txt
args switches t /C:1 -S:2048 -f:a x
args long-form c -l -c:1 /L set '*.txt'
args filter c -l '--filter=gzip > $FILE.gz' -s:1M set -
args from s '--from=cat store/$FILE' set photo.jpg
args spans t --spans '--from=rclone cat r:b/$FILE' set

for seed in "$out"/walk/*; do
  [ "$(grep -c -a -F "$separator" "$seed")" -le 2 ] || { echo "make_seeds: a volume holds the separator" >&2; exit 1; }
done
for seed in "$out"/recovery/*; do
  [ "$(grep -o -a -F "$separator" "$seed" | wc -l)" -le 4 ] || { echo "make_seeds: a volume holds the separator" >&2; exit 1; }
done
echo "Seeds: $(ls "$out"/walk | wc -l) walk, $(ls "$out"/rle | wc -l) rle, $(ls "$out"/huffman | wc -l) huffman, $(ls "$out"/command_line | wc -l) command_line, $(ls "$out"/recovery | wc -l) recovery."
