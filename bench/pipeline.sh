#!/usr/bin/env bash
# The whole-command figures of the create, verify and repair schedule, each as
# a ratio to md5sum of the same data measured in the same run (all data in the
# page cache; 1 MiB blocks):
#   - create -r10 of one 1 GiB file, against md5sum of the file;
#   - create -r10 of eight 128 MiB files (-T8, and the default -T), against
#     md5sum of the eight one after another, and beside it the recovery
#     computation of that create alone (bench_proc's row of the same shape,
#     when bench_proc is built beside the binary and the size is the
#     default): the floor the create can reach;
#   - verify of the 1 GiB file with 5% of its blocks damaged;
#   - repair of 5% and of 20% of its blocks damaged (a -r25 set);
#   - and, when the build has bench_filemd5, one pass of the tool's own MD5
#     over the file: the floor of the verify, whose whole-file MD5 is one
#     chain.
# Other work on the machine changes every ratio: the load average before and
# after is printed too, and the CPU seconds of each create. BENCH_BYTES sets
# another size for the one file (a quick check; the eight files are an eighth
# of it each); BENCH_REPEAT runs
# each repair that many times, each on a freshly damaged copy, and keeps the
# best time (the machine is shared: the best is the least disturbed run).
#   bench/pipeline.sh [path/to/par2]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bytes="${BENCH_BYTES:-1073741824}"
repeat="${BENCH_REPEAT:-1}"
block=1048576
blocks=$(( (bytes + block - 1) / block ))

head -c "$bytes" /dev/urandom > "$work/data.bin"
mkdir "$work/eight"
for i in 0 1 2 3 4 5 6 7; do head -c $(( bytes / 8 )) /dev/urandom > "$work/eight/part$i.bin"; done
cat "$work/data.bin" "$work"/eight/*.bin > /dev/null

# Damages one byte in every nth block of a copy of the data (the original
# stays intact for the next run).
damage() {
  local every="$1"
  cp "$work/data.bin" "$work/damaged/data.bin"
  for (( b = 0; b < blocks; b += every )); do
    printf 'X' | dd of="$work/damaged/data.bin" bs=1 seek=$(( b * block + 12345 % block )) conv=notrunc status=none
  done
  cat "$work/damaged/data.bin" > /dev/null
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"

md5_one=$(timed md5sum "$work/data.bin")
own_one=$(own_md5 "$work/data.bin")
read -r create_one cpu_one <<< "$(timed_cpu "$binary" c -q -q -s$block -r10 "$work/set" "$work/data.bin")"

md5_eight=0
for i in 0 1 2 3 4 5 6 7; do
  md5_eight=$(echo "$md5_eight + $(timed md5sum "$work/eight/part$i.bin")" | bc -l)
done
read -r create_eight cpu_eight <<< "$(timed_cpu "$binary" c -q -q -s$block -r10 -T8 "$work/eight/set" "$work"/eight/part*.bin)"
floor=""
bench_proc="$(dirname "$binary")/bench/bench_proc"
if [ -x "$bench_proc" ] && [ "$bytes" = 1073741824 ]; then
  # real_time in milliseconds, the third field of the row.
  floor=$("$bench_proc" --benchmark_filter='^BM_PipelineCreate/1024/1024/102/0/' --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_PipelineCreate/ { print $3 / 1000 }')
fi
rm -f "$work"/eight/set*.par2
read -r create_eight_default cpu_eight_default <<< "$(timed_cpu "$binary" c -q -q -s$block -r10 "$work/eight/set" "$work"/eight/part*.bin)"

mkdir "$work/damaged"
cp "$work"/set*.par2 "$work/damaged/"
damage 20
verify_five=$(timed "$binary" v -q -q "$work/damaged/set.par2") && {
  echo "verify did not find the damage" >&2
  exit 1
}

rm -f "$work"/damaged/*
"$binary" c -q -q -s$block -r25 "$work/repairset" "$work/data.bin" > /dev/null
cp "$work"/repairset*.par2 "$work/damaged/"
for every in 20 5; do
  best=""
  for (( run = 0; run < repeat; run++ )); do
    rm -f "$work"/damaged/data.bin*
    damage "$every"
    seconds=$(timed "$binary" r -q -q "$work/damaged/repairset.par2")
    cmp -s "$work/damaged/data.bin" "$work/data.bin" || { echo "repair did not restore the data" >&2; exit 1; }
    if [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc -l)" = 1 ]; then best="$seconds"; fi
  done
  if [ "$every" = 20 ]; then repair_five="$best"; else repair_twenty="$best"; fi
done

load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

echo "hardware threads: $(nproc); load average before: $load_before; after: $load_after"
printf 'md5sum of the file:                   %8.3f s\n' "$md5_one"
if [ -n "$own_one" ]; then
  printf 'our MD5 of the file (verify floor):   %8.3f s  ratio %5.2f\n' "$own_one" "$(ratio "$own_one" "$md5_one")"
fi
printf 'md5sum of the eight, one after another: %6.3f s\n' "$md5_eight"
printf 'create -r10, one file:                %8.3f s  ratio %5.2f  (wanted: at most 1.15)  CPU %6.2f s\n' \
  "$create_one" "$(ratio "$create_one" "$md5_one")" "$cpu_one"
printf 'create -r10 -T8, eight files:         %8.3f s  ratio %5.2f  (wanted: at most 0.25)  CPU %6.2f s\n' \
  "$create_eight" "$(ratio "$create_eight" "$md5_eight")" "$cpu_eight"
if [ -n "$floor" ]; then
  printf '  its recovery computation alone:     %8.3f s  ratio %5.2f  (bench_proc, 1024 inputs x 102 outputs)\n' \
    "$floor" "$(ratio "$floor" "$md5_eight")"
fi
printf 'create -r10, eight files, default -T: %8.3f s  ratio %5.2f                          CPU %6.2f s\n' \
  "$create_eight_default" "$(ratio "$create_eight_default" "$md5_eight")" "$cpu_eight_default"
printf 'verify, 5%% of the blocks damaged:     %8.3f s  ratio %5.2f  (wanted: at most 1.30)\n' \
  "$verify_five" "$(ratio "$verify_five" "$md5_one")"
printf 'repair, 5%% of the blocks damaged:     %8.3f s  ratio %5.2f  (wanted: at most 2.50)\n' \
  "$repair_five" "$(ratio "$repair_five" "$md5_one")"
printf 'repair, 20%% of the blocks damaged:    %8.3f s  ratio %5.2f  (wanted: at most 3.50)\n' \
  "$repair_twenty" "$(ratio "$repair_twenty" "$md5_one")"
