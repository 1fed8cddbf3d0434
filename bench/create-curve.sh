#!/usr/bin/env bash
# The cost of create against the recovery block count on one 1 GiB file with
# 1 MiB blocks, each as a ratio to md5sum of the file measured in the same run.
# While the recovery data fits the memory limit (-m, default 128 MiB) the cost
# should stay flat at the hashing speed; past it each further pass adds only
# its own read and compute, never a separate hashing pass.
# BENCH_BYTES sets another size; BENCH_COUNTS another list of counts.
#   bench/create-curve.sh [path/to/par2] [par2 options...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
shift || true

bytes="${BENCH_BYTES:-1073741824}"
counts="${BENCH_COUNTS:-1 10 50 100 127 129 260 500 1000}"

head -c "$bytes" /dev/urandom > "$work/data.bin"
cat "$work/data.bin" > /dev/null

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
md5=$(timed md5sum "$work/data.bin")
printf 'md5sum of the file: %.3f s\n' "$md5"
printf '%8s %10s %8s\n' "-c" "seconds" "ratio"
for count in $counts; do
  rm -f "$work"/set*.par2
  seconds=$(timed "$binary" c -q -q -s1048576 -c"$count" "$@" "$work/set" "$work/data.bin")
  printf '%8s %10.3f %8.2f\n' "$count" "$seconds" "$(ratio "$seconds" "$md5")"
done
echo "hardware threads: $(nproc); load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
