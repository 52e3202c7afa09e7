#!/usr/bin/env bash
# Builds the 32-bit product build and the sanitizer build, runs every test in
# both, and ends with one line that counts the test cases of both builds.
# Build output is kept in build/<name>.log and printed only when a build fails;
# ctest prints a failing test's output in full.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# Configures and builds one tree quietly; its log is printed when it fails.
build_tree() {
  local tree=$1; shift
  local log=build/$tree.log
  mkdir -p build
  echo "Building build/$tree (log: $log)"
  if ! { cmake -S . -B "build/$tree" -G Ninja "$@" && cmake --build "build/$tree"; } > "$log" 2>&1; then
    cat "$log"
    echo "The build of build/$tree failed."
    exit 1
  fi
  local warnings
  warnings=$(grep -c 'warning:' "$log" || true)
  [ "$warnings" -eq 0 ] || echo "build/$tree: $warnings compiler warnings, see $log"
}

# The compiler cache may serve one checkout's objects to another: paths below
# the tree are handed to the compiler relative to it, and the tree's own place
# is mapped out of every path the objects keep.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
export CCACHE_IGNOREOPTIONS="-fmacro-prefix-map=* -fdebug-prefix-map=*"
# The test side of the product build uses a precompiled header; the cache
# serves objects made with one only with these.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# QUORVEX_I386_EMULATOR=qemu-i386 runs the 32-bit tests under the user-mode
# emulator even where the kernel could start them, as a kernel without 32-bit
# support does; the tests start their 32-bit child programs under it too.
i386_emulator=
if [ -n "${QUORVEX_I386_EMULATOR:-}" ]; then
  i386_emulator=$(command -v "$QUORVEX_I386_EMULATOR") || { echo "No emulator $QUORVEX_I386_EMULATOR"; exit 1; }
  export QUORVEX_I386_EMULATOR=$i386_emulator
  echo "The 32-bit tests run under $i386_emulator"
fi

build_tree i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$i386_emulator"
build_tree sanitize -DCMAKE_TOOLCHAIN_FILE=cmake/clang-sanitize.cmake -DCMAKE_BUILD_TYPE=Debug

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
status=0
for tree in i386 sanitize; do
  echo "Testing build/$tree"
  rm -rf "build/$tree/test-results"
  (cd "build/$tree" && ctest --output-on-failure --timeout 900 -j"$jobs" \
     --output-junit test-results/ctest.xml) || status=1
done
python3 scripts/count_tests.py build/i386/test-results build/sanitize/test-results || status=1
exit $status
