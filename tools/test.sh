#!/usr/bin/env bash
# Builds both programs and runs every test against both of them, as many at
# once as CTEST_PARALLEL_LEVEL says when it is set, else one per processor.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cd build
ctest --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"
