#!/usr/bin/env bash
# Builds the 32-bit program and runs it with the given options (for example --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/i386 --target quorvex_tape_hcl
exec build/i386/quorvex_tape_hcl "$@"
