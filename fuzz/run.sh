#!/usr/bin/env bash
# Builds the harnesses (fuzz/build.sh) and runs each for SECONDS on its corpus. A crash, a leak or
# a broken invariant stops that harness, leaves the input that caused it in the build folder
# (crash-*, leak-*, timeout-*) and makes the exit status 1.
# Usage: fuzz/run.sh [SECONDS] [NAME...]   (default 10 seconds, every harness; NAME as in corpus/)
# New inputs the fuzzer finds go to build/fuzz/corpus/<harness>, not into the tree; copy the few
# that matter into fuzz/corpus/<harness> by hand (or: HARNESS -merge=1 fuzz/corpus/X build/...).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-10}
shift || true
bin=$("$here/build.sh")
out=$(dirname "$bin")/fuzz-runs
mkdir -p "$out"
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for dir in "$here"/corpus/*/; do harnesses+=("$(basename "$dir")"); done
fi
status=0
for h in "${harnesses[@]}"; do
  work=$out/$h
  mkdir -p "$work/corpus"
  echo "=== fuzz: $h (${seconds}s)"
  # The tree's seeds are read, never written; new inputs go to the build folder's corpus.
  if ! (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$bin/${h}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work/corpus" "$here/corpus/$h" >"$work/log" 2>&1); then
    status=1
    tail -n 40 "$work/log"
    echo "=== fuzz: $h FAILED; input and log in $work"
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/log" | tr '\n' ' '
    echo
  fi
done
exit $status
