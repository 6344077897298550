#!/usr/bin/env bash
# Builds sundra and runs the main job on a generated sample: chop a file into
# 1.44 MB volumes with Huffman compression, test the set, splice it back in
# another directory and check that the result is identical.
set -euo pipefail
cd "$(dirname "$0")/.."
# A line for each step, so that a first run, which installs and builds for
# some minutes, is never silent.
step() { echo "demo: $*"; }
step "installing what is missing and building sundra and sundra386 in build/ (tools/setup.sh)"
tools/setup.sh >/dev/null
bin="$PWD/build/sundra"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
cd "$work"
step "writing SAMPLE.TXT, about 4 MB of text, in $work"
python3 -c '
import random
random.seed(1993)
words = "the volume set of sundra splits files into pieces and joins them back again".split()
with open("SAMPLE.TXT", "w") as f:
    for line in range(90000):
        f.write(" ".join(random.choice(words) for _ in range(8)) + "\n")
'
step "chopping it into volumes of 1.44 MB with Huffman compression: sundra c -c:2 -s:1457664 sample sample.txt"
"$bin" c -c:2 -s:1457664 sample sample.txt
step "testing the set: sundra t sample"
"$bin" t sample
step "splicing it back in $work/out: sundra s ../sample"
cd out
"$bin" s ../sample
step "comparing the rebuilt file with the sample"
cmp ../SAMPLE.TXT SAMPLE.TXT
echo "Round trip identical: $(stat -c %s SAMPLE.TXT) bytes in $(ls ../SAMPLE.S* | wc -l) volumes."
