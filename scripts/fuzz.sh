#!/usr/bin/env bash
# Builds every fuzz harness (fuzz/*_fuzz.cpp) with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for the given
# number of seconds (default 60), one after another or FUZZ_JOBS at a time.
# Each harness starts from its seeds in fuzz/corpus/<name>/; inputs it finds are
# kept in build/fuzz-clang/corpus/<name>/ and inputs that fail in
# build/fuzz-clang/findings/. Extra arguments go to every harness, for example
# -runs=1000000 for a fixed count instead of a time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
jobs=${FUZZ_JOBS:-1}
scripts/install-deps.sh

build=$PWD/build/fuzz-clang
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQUORVEX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target fuzz_harnesses
mkdir -p "$build/findings" "$build/logs" "$build/work"

run_one() {
  local name=$1; shift
  local seconds=$1; shift
  mkdir -p "$build/corpus/$name"
  # The program's console log lands in the working folder.
  cd "$build/work"
  # A finding ends the run with a non-zero status; the log keeps the counts.
  if "$build/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$build/findings/${name}-" "$@" \
       "$build/corpus/$name" "$source_dir/fuzz/corpus/$name" > "$build/logs/$name.log" 2>&1; then
    echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$') executions, nothing found"
  else
    echo "$name: FAILED, see $build/logs/$name.log and $build/findings/"
    return 1
  fi
}
export -f run_one
source_dir=$PWD
export build source_dir

names=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  names+=("$name")
done
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$@"
