#!/usr/bin/env bash
# Runs every benchmark program of a build folder.
set -euo pipefail
build_dir=${1:-build-bench}
found=0
for bench in "$build_dir"/bench/*_bench; do
  [ -x "$bench" ] || continue
  found=1
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true
done
[ "$found" = 1 ] || echo "no benchmarks built yet"
# The program's start-up and idle cost (uses the big library the benchmarks above made).
echo "== start_idle"
TAVRIN_BUILD_DIR="$build_dir" node bench/start_idle.mjs
# The Report from a cold disk: a year of sittings, after one new take, long takes.
TAVRIN_BUILD_DIR="$build_dir" node bench/report_cold/bench.mjs
# Capture loss with the interface open: the real window and the page through door 2.
TAVRIN_BUILD_DIR="$build_dir" node bench/capture_window/bench.mjs
