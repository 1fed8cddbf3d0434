#!/usr/bin/env bash
# Repair benchmark: a 1 GiB file loses 5% of its blocks (overwritten in place,
# spread over the file) and is repaired; the time is shown beside md5sum of
# the same file, which reads it once. BENCH_MIB sets another size.
#   bench/repair.sh [path/to/par2]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

size_mib=${BENCH_MIB:-1024}
block=$((256 * 1024))
blocks=$((size_mib * 1024 * 1024 / block))
damaged=$((blocks * 5 / 100))
recovery=$((damaged + damaged / 10 + 1))
cd "$work"

echo "preparing ${size_mib} MiB of data, ${blocks} blocks of ${block} bytes, ${recovery} recovery blocks" >&2
head -c $((size_mib * 1024 * 1024)) /dev/urandom > data.bin
"$binary" c -q -s$block -c$recovery set.par2 data.bin >/dev/null
md5_before=$(md5sum < data.bin)

# Overwrite every (blocks / damaged)-th block with other bytes.
step=$((blocks / damaged))
for ((k = 0; k < damaged; k++)); do
  dd if=/dev/urandom of=data.bin bs=$block seek=$((k * step)) count=1 conv=notrunc status=none
done
sync

t_md5=$(timed md5sum data.bin)
t_repair=$(timed "$binary" r -q set.par2)
[[ "$(md5sum < data.bin)" == "$md5_before" ]] || { echo "repair did not restore the file" >&2; exit 1; }

printf '%-46s %8s\n' "row" "seconds"
printf '%-46s %8.2f\n' "md5sum of the ${size_mib} MiB file" "$t_md5"
printf '%-46s %8.2f\n' "repair, ${damaged} of ${blocks} blocks damaged (5%)" "$t_repair"
printf '%-46s %8.2f\n' "ratio repair / md5sum" "$(ratio "$t_repair" "$t_md5")"
