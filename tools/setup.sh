#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test sundra, then
# configures and builds both programs in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
dpkg -s g++-multilib >/dev/null 2>&1 || need+=(g++-multilib)
command -v python3 >/dev/null || need+=(python3)
[ -f /usr/src/googletest/googletest/src/gtest-all.cc ] || need+=(googletest)
# The install test formats the manual page and reads it with man.
command -v groff >/dev/null || need+=(groff-base)
command -v man >/dev/null || need+=(man-db)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
