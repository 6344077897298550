#!/usr/bin/env bash
# Builds both programs and runs every test against both of them.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cd build
ctest --output-on-failure -j"$(nproc)"
