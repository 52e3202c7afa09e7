#!/usr/bin/env bash
# Builds the 32-bit product build and the sanitizer build, and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build/i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/i386
cmake -S . -B build/asan -G Ninja -DQUORVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build/asan

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
(cd build/i386 && ctest --output-on-failure --timeout 300 -j"$jobs") || status=1
(cd build/asan && ctest --output-on-failure --timeout 300 -j"$jobs") || status=1
exit $status
