#!/usr/bin/env bash
# Builds the 32-bit program and runs it with the given options (for example
# --help). The build says nothing unless it fails; its output is kept in
# build/run.log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mkdir -p build
if [ ! -f build/i386/build.ninja ]; then
  echo "Building the program for the first time; this takes a few minutes." >&2
  if ! cmake -S . -B build/i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake \
       -DCMAKE_BUILD_TYPE=RelWithDebInfo > build/run.log 2>&1; then
    cat build/run.log >&2
    exit 1
  fi
fi
if ! cmake --build build/i386 --target quorvex_tape_hcl > build/run.log 2>&1; then
  cat build/run.log >&2
  exit 1
fi
exec build/i386/quorvex_tape_hcl "$@"
