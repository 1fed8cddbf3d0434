#!/usr/bin/env bash
# Time to create 10% recovery data for a 1 GiB file of random data with 1 MiB
# blocks, beside md5sum of the same file in the same run.
#   bench/create.sh [path/to/par2]      (default: build/ci-release/par2)
# Extra arguments after the binary go to par2 (e.g. -t4).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${1:-$root/build/ci-release/par2}"
shift || true
if [ ! -x "$binary" ]; then
  echo "No par2 binary at $binary (build it first, or pass its path)." >&2
  exit 1
fi

work="$(mktemp -d /tmp/par2-bench-create.XXXXXX)"
trap 'rm -rf "$work"' EXIT
head -c 1073741824 /dev/urandom > "$work/data.bin"

seconds() { date +%s.%N; }

# One untimed read so that both timed runs start from the page cache.
cat "$work/data.bin" > /dev/null

start=$(seconds)
md5sum "$work/data.bin" > /dev/null
md5_time=$(echo "$(seconds) - $start" | bc -l)

start=$(seconds)
"$binary" c -q -s1048576 -r10 "$@" "$work/set" "$work/data.bin" > /dev/null
create_time=$(echo "$(seconds) - $start" | bc -l)

head -c 4096 /dev/urandom > "$work/probe.bin"
method=$("$binary" c -v -s4096 -c1 "$work/probe" "$work/probe.bin" 2>/dev/null | sed -n 's/^Multiply method: //p')

printf 'multiply method: %s\n' "${method:-unknown}"
printf 'md5sum 1 GiB:             %8.3f s\n' "$md5_time"
printf 'par2 create 10%% (1 MiB):  %8.3f s\n' "$create_time"
printf 'ratio create / md5sum:    %8.2f\n' "$(echo "$create_time / $md5_time" | bc -l)"
