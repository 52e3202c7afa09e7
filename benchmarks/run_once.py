#!/usr/bin/env python3
"""Runs a benchmark program with every benchmark once, briefly, as CTest does
in both builds, and fails when one could not run to its end.

    run_once.py [EMULATOR...] PROGRAM [BENCHMARK OPTIONS...]

The program runs with QUORVEX_BENCHMARK_BRIEF set, which makes its largest
arguments small (benchmark_support.h), and one iteration of each benchmark
(a minimum time of 0: the first iteration always reaches it). Its own output is
shown. The run fails when the program does not exit 0 (an exception left a
benchmark, a sanitizer report, a crash), when it ran no benchmark, or when a
benchmark reports an error other than a pattern refused at load: the costly
patterns' tables expect the engine to refuse some of theirs, and say so with
that text where they compile them, and only there; every other error
(a failed setup, a match or a lookup that gave up, a wrong result) is a
fault."""
import json
import os
import subprocess
import sys
import tempfile

REFUSED = "refused at load: "


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="quorvex-benchmarks-") as folder:
        results = os.path.join(folder, "results.json")
        command = sys.argv[1:] + ["--benchmark_min_time=0", "--benchmark_out_format=json",
                                  f"--benchmark_out={results}"]
        environment = dict(os.environ, QUORVEX_BENCHMARK_BRIEF="1")
        status = subprocess.run(command, env=environment).returncode
        if status != 0:
            sys.exit(f"The benchmark program ended with status {status}.")
        with open(results, encoding="utf-8") as file:
            benchmarks = json.load(file).get("benchmarks", [])
    if not benchmarks:
        sys.exit("The benchmark program ran no benchmark.")
    refused = [b for b in benchmarks if b.get("error_occurred") and b.get("error_message", "").startswith(REFUSED)]
    faults = [b for b in benchmarks if b.get("error_occurred") and b not in refused]
    print(f"{len(benchmarks)} benchmarks ran once: {len(refused)} ended on a pattern refused at load, "
          f"{len(faults)} on a fault.")
    for benchmark in faults:
        print(f"{benchmark['name']}: {benchmark.get('error_message', '')}")
    if faults:
        sys.exit(f"{len(faults)} benchmarks could not run to their end.")


if __name__ == "__main__":
    main()
