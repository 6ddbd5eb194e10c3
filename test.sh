#!/usr/bin/env bash
# Builds the kit and runs every test. On a fresh Debian machine it first
# installs what the build and the tests need. Then the whole suite runs a
# second time on a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-sanitize/); ZM_NO_SANITIZE=1 skips that run.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
(cd build && ctest --output-on-failure -j"$(nproc)" "$@")
if [ "${ZM_NO_SANITIZE:-0}" != 1 ]; then
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" >/dev/null
  cmake --build build-sanitize -j"$(nproc)"
  # faketime preloads itself into the programs of the date tests.
  (cd build-sanitize && ASAN_OPTIONS=verify_asan_link_order=0 ctest --output-on-failure -j"$(nproc)" "$@")
fi
