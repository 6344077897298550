#!/usr/bin/env bash
# Builds both programs and every test with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole test suite
# there. A sanitizer report aborts the process that makes it, so a test that
# runs a program sees a signal instead of the exit code it expects.
#
# Usage: tools/sanitize.sh [CTEST_ARGUMENT ...]   (default: the whole suite)
# CI runs `SUNDRA_DAMAGE_EVERY=8 tools/sanitize.sh -L quick`: the suite without
# the round trips of several GiB, and one damaged set in about 8.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh >/dev/null
# The 32-bit program needs the 32-bit sanitizer runtimes.
source tools/install_missing.sh
need_package lib32asan8
need_package lib32ubsan1
install_needed

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUNDRA_SANITIZE=ON \
  -DSUNDRA_WERROR="${SUNDRA_WERROR:-OFF}" >/dev/null
cmake --build build-asan -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:strict_string_checks=1
export UBSAN_OPTIONS=abort_on_error=1:print_stacktrace=1
cd build-asan
ctest --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
