#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test sundra, then
# configures and builds both programs in build/. CMAKE_BUILD_PARALLEL_LEVEL,
# when set, is the number of jobs of the build (else one per processor), and
# SUNDRA_WERROR=ON makes every warning an error, as CI does.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/install_missing.sh
need_command cmake cmake
need_command g++ g++
need_package g++-multilib
# The erasure code is tested against Intel's library (native test only).
need_package libisal-dev
need_command python3 python3
need_file /usr/src/googletest/googletest/src/gtest-all.cc googletest
# The install test formats the manual page, checks it with mandoc's lint and
# reads it with man.
need_command groff groff-base
need_command mandoc mandoc
need_command man man-db
# The tests of volumes handed to commands upload them with rclone, to a WebDAV
# server of rclone's own, and encrypt them with gpg.
need_command rclone rclone
need_command gpg gpg
install_needed

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSUNDRA_WERROR="${SUNDRA_WERROR:-OFF}" >/dev/null
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
