#!/usr/bin/env bash
# Runs every fuzz target for a given time each, starting from the seed corpora
# (regenerated first) and keeping what each run learns in a working corpus.
# Prints how many inputs each target ran; stops with a failure, naming the
# saved input, when a target reports a crash, a hang, a leak or a sanitizer
# finding.
#   fuzz/run.sh [seconds per target, default 60] [build folder, default build-fuzz]
#               [more libFuzzer flags for every target...]
# Build first:
#   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
#         -DKORVATH_FUZZ=ON -DKORVATH_TESTS=OFF
#   cmake --build build-fuzz -j2
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
extraFlags=("${@:3}")
bin="$build/fuzz/bin"
corpus="$build/fuzz/corpus"
work="$build/fuzz/work"
artifacts="$build/fuzz/artifacts"

bash fuzz/make-corpus.sh "$build" >/dev/null || exit 1
mkdir -p "$artifacts"

failed=0
for target in "$bin"/fuzz_*; do
  name=$(basename "$target")
  seeds="$corpus/${name#fuzz_}"
  mkdir -p "$work/$name"
  log="$artifacts/$name.log"
  # -timeout: one input taking longer is a hang. -rss_limit_mb: a leak or an
  # allocation driven by the input shows as a failure.
  "$target" "$work/$name" "$seeds" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
    "${extraFlags[@]}" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    echo "$name: FAILED after ${runs:-?} executions (exit $status), see $log"
    grep -E "^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)" "$log" | head -5
    failed=1
  else
    echo "$name: ${runs:-?} executions in ${seconds}s"
  fi
done
exit "$failed"
