#!/usr/bin/env bash
# Fuzzes every harness (fuzz/<name>_fuzz.cpp) with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, each for the given number of
# seconds (default 60), one after another or FUZZ_JOBS at a time. The harnesses
# come from the sanitizer build that scripts/test.sh uses (build/sanitize).
# Each harness starts from its seeds in fuzz/corpus/<name>/, with the tokens of
# fuzz/dict/<name>.dict when there is one; inputs it finds are kept in
# build/fuzz/corpus/<name>/ and inputs that fail in build/fuzz/findings/.
# FUZZ_HARNESSES (names separated by blanks) fuzzes only those.
# Extra arguments go to every harness, for example -runs=1000000 for a fixed
# count instead of a time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
jobs=${FUZZ_JOBS:-1}
scripts/install-deps.sh

tree=$PWD/build/sanitize
mkdir -p build
if ! { cmake -S . -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/clang-sanitize.cmake -DCMAKE_BUILD_TYPE=Debug &&
       cmake --build "$tree" --target fuzz_harnesses; } > build/fuzz.log 2>&1; then
  cat build/fuzz.log
  exit 1
fi
out=$PWD/build/fuzz
mkdir -p "$out/findings" "$out/logs" "$out/work"

# Inputs as large as a real configuration file or XML document: the default
# maximum of 4,096 bytes never reaches deep nesting or long patterns.
max_len_for() {
  case $1 in
    device_config|text_xml|binary_xml) echo 262144 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  local name=$1; shift
  local seconds=$1; shift
  mkdir -p "$out/corpus/$name"
  local dict=()
  [ -f "$source_dir/fuzz/dict/$name.dict" ] && dict=(-dict="$source_dir/fuzz/dict/$name.dict")
  # The program's console log lands in the working folder.
  cd "$out/work"
  # A finding ends the run with a non-zero status; the log keeps the counts.
  if QUORVEX_FUZZ_HARNESS=$name "$tree/fuzz_harnesses" -max_total_time="$seconds" -print_final_stats=1 \
       -max_len="$(max_len_for "$name")" -artifact_prefix="$out/findings/${name}-" "${dict[@]}" "$@" \
       "$out/corpus/$name" "$source_dir/fuzz/corpus/$name" > "$out/logs/$name.log" 2>&1; then
    echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$name.log" | grep -o '[0-9]*$') executions, nothing found"
  else
    echo "$name: FAILED, see $out/logs/$name.log and $out/findings/"
    return 1
  fi
}
export -f run_one max_len_for
source_dir=$PWD
export tree out source_dir

names=()
for source in fuzz/*_fuzz.cpp; do
  names+=("$(basename "$source" _fuzz.cpp)")
done
if [ -n "${FUZZ_HARNESSES:-}" ]; then
  read -r -a names <<< "$FUZZ_HARNESSES"
fi
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$@"
