#!/usr/bin/env bash
# Time to verify an intact 1 GiB file of random data (1 MiB blocks, 10%
# recovery data, made by create), beside md5sum of the same file in the same
# run. The data lives under /tmp and is deleted afterwards.
#   bench/verify.sh [path/to/par2]      (default: build/ci-release/par2)
# Extra arguments after the binary go to the verify (e.g. -T1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${1:-$root/build/ci-release/par2}"
shift || true
if [ ! -x "$binary" ]; then
  echo "No par2 binary at $binary (build it first, or pass its path)." >&2
  exit 1
fi

work="$(mktemp -d /tmp/par2-bench-verify.XXXXXX)"
trap 'rm -rf "$work"' EXIT
head -c 1073741824 /dev/urandom > "$work/data.bin"
"$binary" c -q -q -s1048576 -r10 "$work/set" "$work/data.bin" > /dev/null

seconds() { date +%s.%N; }

# One untimed read so that both timed runs start from the page cache.
cat "$work/data.bin" "$work"/set*.par2 > /dev/null

start=$(seconds)
md5sum "$work/data.bin" > /dev/null
md5_time=$(echo "$(seconds) - $start" | bc -l)

start=$(seconds)
status=0
"$binary" v -q -q "$@" "$work/set.par2" > /dev/null || status=$?
verify_time=$(echo "$(seconds) - $start" | bc -l)
if [ "$status" -ne 0 ]; then
  echo "verify of the intact set ended with exit code $status" >&2
  exit 1
fi

printf 'md5sum 1 GiB:             %8.3f s\n' "$md5_time"
printf 'par2 verify (1 MiB):      %8.3f s\n' "$verify_time"
printf 'ratio verify / md5sum:    %8.2f\n' "$(echo "$verify_time / $md5_time" | bc -l)"
