#!/usr/bin/env bash
# Repair benchmark: a 1 GiB file loses 5% of its blocks (overwritten in place,
# spread over the file) and is repaired; the time is shown beside md5sum of
# the same file, which reads it once.
#
#   bench/repair.sh [path/to/par2]      (default: build/ci-release/par2)
#
# Data lives in a temporary directory under /tmp and is removed at the end.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
par2="${1:-$root/build/ci-release/par2}"
par2="$(cd "$(dirname "$par2")" && pwd)/$(basename "$par2")"
[[ -x "$par2" ]] || { echo "no par2 binary at $par2" >&2; exit 1; }

size_mib=1024
block=$((256 * 1024))
blocks=$((size_mib * 1024 * 1024 / block))
damaged=$((blocks * 5 / 100))
recovery=$((damaged + damaged / 10 + 1))

work="$(mktemp -d /tmp/par2-bench-repair.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

seconds() { # runs "$@" quietly and prints the wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

echo "preparing ${size_mib} MiB of data, ${blocks} blocks of ${block} bytes, ${recovery} recovery blocks" >&2
head -c $((size_mib * 1024 * 1024)) /dev/urandom > data.bin
"$par2" c -q -s$block -c$recovery set.par2 data.bin >/dev/null
md5_before=$(md5sum < data.bin)

# Overwrite every (blocks / damaged)-th block with other bytes.
step=$((blocks / damaged))
for ((k = 0; k < damaged; k++)); do
  dd if=/dev/urandom of=data.bin bs=$block seek=$((k * step)) count=1 conv=notrunc status=none
done
sync

t_md5=$(seconds md5sum data.bin)
t_repair=$(seconds "$par2" r -q set.par2)
[[ "$(md5sum < data.bin)" == "$md5_before" ]] || { echo "repair did not restore the file" >&2; exit 1; }

printf '%-46s %8s\n' "row" "seconds"
printf '%-46s %8.2f\n' "md5sum of the ${size_mib} MiB file" "$t_md5"
printf '%-46s %8.2f\n' "repair, ${damaged} of ${blocks} blocks damaged (5%)" "$t_repair"
