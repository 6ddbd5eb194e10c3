#!/usr/bin/env bash
# Builds the kit and runs every test. On a fresh Debian machine it first
# installs what the build and the tests need.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
