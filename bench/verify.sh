#!/usr/bin/env bash
# Time to verify an intact 1 GiB file of random data (1 MiB blocks, 10%
# recovery data, made by create), beside md5sum of the same file in the same
# run, and one pass of the tool's own MD5 over it (the floor) when the build
# has bench_filemd5. BENCH_BYTES sets another data size (for a quick check).
#   bench/verify.sh [path/to/par2] [par2 options...]   (e.g. -T1)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
shift || true

head -c "${BENCH_BYTES:-1073741824}" /dev/urandom > "$work/data.bin"
"$binary" c -q -q -s1048576 -r10 "$work/set" "$work/data.bin" > /dev/null
# One untimed read so that both timed runs start from the page cache.
cat "$work/data.bin" "$work"/set*.par2 > /dev/null

md5_time=$(timed md5sum "$work/data.bin")
own_time=$(own_md5 "$work/data.bin")
verify_time=$(timed "$binary" v -q -q "$@" "$work/set.par2") || {
  echo "verify of the intact set failed" >&2
  exit 1
}

printf 'md5sum of the data:       %8.3f s\n' "$md5_time"
printf 'par2 verify (1 MiB):      %8.3f s\n' "$verify_time"
printf 'ratio verify / md5sum:    %8.2f\n' "$(ratio "$verify_time" "$md5_time")"
if [ -n "$own_time" ]; then
  printf 'our MD5 of the data:      %8.3f s  ratio to md5sum %5.2f (the floor)\n' "$own_time" \
    "$(ratio "$own_time" "$md5_time")"
fi
