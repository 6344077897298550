#!/usr/bin/env bash
# Builds the native program and its tests alone with ThreadSanitizer in
# build-tsan/ and runs the tests of the work that goes on several threads at
# once: the encode pool (parallel chop), the CRC pool of a stored file that
# goes in in one pass and of a large stored record read back, runs at once on
# one set, the rows of recovery volumes computed on a pool (and gathered as
# volumes go into a command), the replaced files closed on a thread of their
# own, and signals that end a run with threads going. A race aborts the program that has it, so the test that runs
# it fails.
#
# Usage: tools/tsan.sh [CTEST_ARGUMENT ...]   (default: the tests named below)
# The round trips of several GiB take about six minutes each here; they run
# with `tools/tsan.sh -R LargeFiles`.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh >/dev/null
source tools/install_missing.sh
need_package libtsan2
install_needed

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUNDRA_NATIVE_ONLY=ON -DSUNDRA_TSAN=ON \
  -DSUNDRA_WERROR="${SUNDRA_WERROR:-OFF}" >/dev/null
cmake --build build-tsan -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1
cd build-tsan
[ $# -gt 0 ] || set -- -R '/(Concurrency|ParallelChop|Signals|Recovery|Replace|Filter)\.|StoresALargeFileWhole|ReadsALargeStoredRecord|ProtectsASetMadeWithout'
ctest --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
