#!/usr/bin/env bash
# Time to create 10% recovery data for a 1 GiB file of random data with 1 MiB
# blocks, beside md5sum of the same file in the same run. BENCH_BYTES sets
# another data size (for a quick check).
#   bench/create.sh [path/to/par2] [par2 options...]   (e.g. -t4)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
shift || true

head -c "${BENCH_BYTES:-1073741824}" /dev/urandom > "$work/data.bin"
# One untimed read so that both timed runs start from the page cache.
cat "$work/data.bin" > /dev/null

md5_time=$(timed md5sum "$work/data.bin")
read -r create_time create_cpu <<< "$(timed_cpu "$binary" c -q -s1048576 -r10 "$@" "$work/set" "$work/data.bin")"

head -c 4096 /dev/urandom > "$work/probe.bin"
method=$("$binary" c -v -s4096 -c1 "$work/probe" "$work/probe.bin" 2>/dev/null | sed -n 's/^Multiply method: //p')

printf 'multiply method: %s\n' "${method:-unknown}"
printf 'md5sum of the data:       %8.3f s\n' "$md5_time"
printf 'par2 create 10%% (1 MiB):  %8.3f s  (CPU %.2f s)\n' "$create_time" "$create_cpu"
printf 'ratio create / md5sum:    %8.2f\n' "$(ratio "$create_time" "$md5_time")"
