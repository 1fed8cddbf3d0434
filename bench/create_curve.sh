#!/usr/bin/env bash
# Create cost against the recovery block count: one 1 GiB file of random
# data, 1 MiB blocks, the default memory limit (128 MiB, so that from -c129
# on the recovery data takes several passes), each figure the best of
# BENCH_REPEATS runs (default 2) as a ratio to md5sum of the same file in the
# same run. While the hashing bounds a create the ratio stays flat; past the
# memory limit only the later passes' reads and compute may add to it.
# BENCH_BYTES sets another data size, BENCH_COUNTS the -c values.
#   bench/create_curve.sh [path/to/par2] [par2 options...]   (e.g. -t4)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
shift || true

repeats="${BENCH_REPEATS:-2}"
counts="${BENCH_COUNTS:-1 10 50 100 120 129 140 200 500 1000}"
head -c "${BENCH_BYTES:-1073741824}" /dev/urandom > "$work/data.bin"
cat "$work/data.bin" > /dev/null

best_of() {
  local best="" seconds
  for (( run = 0; run < repeats; ++run )); do
    rm -f "$work"/set*.par2
    seconds=$(timed "$@")
    if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc -l)" = 1 ]; then best="$seconds"; fi
  done
  rm -f "$work"/set*.par2
  echo "$best"
}

echo "hardware threads: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
md5_time=$(best_of md5sum "$work/data.bin")
printf 'md5sum of the data:  %8.3f s\n' "$md5_time"
for count in $counts; do
  seconds=$(best_of "$binary" c -q -q -s1048576 -c"$count" "$@" "$work/set" "$work/data.bin")
  printf 'create -c%-5s       %8.3f s  ratio %5.2f\n' "$count" "$seconds" "$(ratio "$seconds" "$md5_time")"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
