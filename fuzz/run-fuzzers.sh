#!/usr/bin/env bash
# Runs the four fuzzing harnesses of a -DPAR2_FUZZ=ON build side by side:
#   fuzz/run-fuzzers.sh BUILD_DIR [SECONDS [libFuzzer options...]]
# Each runs SECONDS (default 30) on one core. Its corpus grows in
# BUILD_DIR/fuzz/corpus/<harness>, starting from the seeds; its log is
# BUILD_DIR/fuzz/<harness>.log and a finding is written to
# BUILD_DIR/fuzz/findings/<harness>-crash-... (or leak-, oom-, timeout-).
# The exit status is 1 when any harness stopped on a finding.
set -euo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-30}"
shift $(($# >= 2 ? 2 : 1))
dir="$build/fuzz"
mkdir -p "$dir/findings"

harnesses=(fuzz_par2_verify fuzz_par2_repair fuzz_par1_verify fuzz_par1_repair)
pids=()
for harness in "${harnesses[@]}"; do
  kind="${harness#fuzz_}"
  kind="${kind%_*}"
  mkdir -p "$dir/corpus/$harness"
  "$dir/$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/$harness-" "$@" "$dir/corpus/$harness" "$dir/seeds/$kind" \
    >"$dir/$harness.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  harness="${harnesses[$i]}"
  if wait "${pids[$i]}"; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/$harness.log")"
    echo "$harness: ${runs:-?} runs, no finding"
  else
    status=1
    echo "$harness: FINDING (log $dir/$harness.log):"
    grep -E 'ERROR|SUMMARY|fuzz harness:|Test unit written' "$dir/$harness.log" | head -n 5 || true
  fi
done
exit $status
