#!/usr/bin/env bash
# Builds both programs and every test with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole test suite
# there. A sanitizer report aborts the process that makes it, so a test that
# runs a program sees a signal instead of the exit code it expects.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh >/dev/null
# The 32-bit program needs the 32-bit sanitizer runtimes.
need=()
for package in lib32asan8 lib32ubsan1; do dpkg -s "$package" >/dev/null 2>&1 || need+=("$package"); done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUNDRA_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:strict_string_checks=1
export UBSAN_OPTIONS=abort_on_error=1:print_stacktrace=1
cd build-asan
ctest --output-on-failure -j"$(nproc)"
