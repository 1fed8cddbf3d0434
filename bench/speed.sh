#!/usr/bin/env bash
# The speed figures of the processing back end and of the matrix inverter, each
# as a ratio to its own single-thread kernel measured in the same run, so that
# anyone can measure them again on a machine of their own:
#   - the pipeline (bench_proc: 1 GiB in 1 MiB slices into 100 outputs, every
#     hardware thread) against threads x the single-thread packed kernel;
#   - the inversion of 5000 missing of 20000 inputs (bench_recmatrix, every
#     hardware thread): its time, and its multiply-adds per second against
#     threads x the single-thread row kernel (the kernel the inversion uses:
#     one source row into 16 target rows; the same with a multiply-add per
#     target row is printed beside it).
# Each kernel is also run alone on every hardware thread at once: a core
# beside busy neighbours runs slower than alone, so that rate is the most the
# pipeline or the inversion can reach here, and each is set against it too.
# The packed kernel is run so once more with other coefficients on every call,
# as the pipeline's calls have them (a code-generating kernel then writes a new
# program every time).
# Other work on the machine lowers every ratio, so the load average before and
# after is printed too, and each figure once more per CPU second the process
# got: that ratio shows what the schedule itself costs on a busy machine.
#   bench/speed.sh [build dir]     (default: build/ci-release; Release, benchmarks on)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/ci-release}"
proc="$build/bench/bench_proc"
recmatrix="$build/bench/bench_recmatrix"
for binary in "$proc" "$recmatrix"; do
  if [ ! -x "$binary" ]; then
    echo "No benchmark at $binary (build the benchmarks first, or pass the build directory)." >&2
    exit 1
  fi
done

proc_filter='BM_KernelPackedChunk|BM_PipelineCreate/([^/]*/)?1024/1024/100/0/'
recmatrix_filter='BM_RowUpdateKernel|BM_RowUpdatePerRow|missing:(1000|5000)/threads:0/zero_minor:0|missing:1000/threads:1/zero_minor:0'

# Field of the console line of the first benchmark whose name matches $1:
#   bytes: bytes per second; seconds: real time; cpu: process CPU seconds;
#   threads: from the label.
field() {
  local pattern="$1" what="$2" text="$3"
  printf '%s\n' "$text" | awk -v pattern="$pattern" -v what="$what" '
    function scaled(value, suffix) {
      if(suffix == "k") return value * 1024
      if(suffix == "M") return value * 1024 ^ 2
      if(suffix == "G") return value * 1024 ^ 3
      if(suffix == "T") return value * 1024 ^ 4
      return value
    }
    $1 ~ pattern && !done {
      done = 1
      if(what == "seconds" || what == "cpu") {
        column = what == "seconds" ? 2 : 4
        unit = $(column + 1)
        factor = unit == "ns" ? 1e-9 : unit == "us" ? 1e-6 : unit == "ms" ? 1e-3 : 1
        printf "%.6f\n", $column * factor
      }
      for(i = 1; i <= NF; i++) {
        if(what == "bytes" && $i ~ /^bytes_per_second=/) {
          value = substr($i, 18)
          sub(/\/s$/, "", value)
          suffix = substr(value, length(value), 1)
          if(suffix ~ /[kMGT]/) value = substr(value, 1, length(value) - 1); else suffix = ""
          printf "%.6e\n", scaled(value + 0, suffix)
        }
        if(what == "threads" && $(i + 1) ~ /^threads/) { print $i + 0; exit }
      }
    }'
}

calc() { awk "BEGIN { printf \"$1\n\", $2 }"; }

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "$proc --benchmark_filter='$proc_filter'"
proc_out="$("$proc" --benchmark_filter="$proc_filter" 2>/dev/null)"
echo "$recmatrix --benchmark_filter='$recmatrix_filter'"
recmatrix_out="$("$recmatrix" --benchmark_filter="$recmatrix_filter" 2>/dev/null)"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

kernel="$(field '^BM_KernelPackedChunk' bytes "$proc_out")"
kernel_every="$(field '^BM_KernelPackedChunk/every_thread/real_time' bytes "$proc_out")"
kernel_every_varied="$(field '^BM_KernelPackedChunk/every_thread/varied_coefficients/' bytes "$proc_out")"
pipeline="$(field '^BM_PipelineCreate/1024/1024/100/0/' bytes "$proc_out")"
pipeline_threads="$(field '^BM_PipelineCreate/1024/1024/100/0/' threads "$proc_out")"
pipeline_seconds="$(field '^BM_PipelineCreate/1024/1024/100/0/' seconds "$proc_out")"
pipeline_cpu="$(field '^BM_PipelineCreate/1024/1024/100/0/' cpu "$proc_out")"
row_kernel="$(field '^BM_RowUpdateKernel' bytes "$recmatrix_out")"
row_kernel_every="$(field '^BM_RowUpdateKernel/every_thread/' bytes "$recmatrix_out")"
row_kernel_per_row="$(field '^BM_RowUpdatePerRow' bytes "$recmatrix_out")"
invert_5000="$(field 'missing:5000/threads:0/' seconds "$recmatrix_out")"
invert_threads="$(field 'missing:5000/threads:0/' threads "$recmatrix_out")"
invert_5000_cpu="$(field 'missing:5000/threads:0/' cpu "$recmatrix_out")"
invert_1000="$(field 'missing:1000/threads:0/' seconds "$recmatrix_out")"
invert_1000_single="$(field 'missing:1000/threads:1/' seconds "$recmatrix_out")"
for value in "$kernel" "$kernel_every" "$kernel_every_varied" "$pipeline" "$pipeline_threads" "$pipeline_seconds" "$pipeline_cpu" \
             "$row_kernel" "$row_kernel_every" "$row_kernel_per_row" "$invert_5000" "$invert_threads" "$invert_5000_cpu" "$invert_1000" \
             "$invert_1000_single"; do
  if [ -z "$value" ]; then
    echo "A benchmark row is missing from the output; run the commands above by hand to see why." >&2
    exit 1
  fi
done

# 5000 rows, each eliminated from the 4999 others over 20000 words.
multiply_adds=5e11
echo
echo "hardware threads: $(nproc); load average before: $load_before; after: $load_after"
echo "pipeline, 1 GiB in 1 MiB slices into 100 outputs, $pipeline_threads threads:"
printf '  pipeline                          %8.1f GiB/s\n' "$(calc '%.6f' "$pipeline / 1024^3")"
printf '  threads x single-thread kernel    %8.1f GiB/s  (%d x %.1f)\n' \
  "$(calc '%.6f' "$pipeline_threads * $kernel / 1024^3")" "$pipeline_threads" "$(calc '%.6f' "$kernel / 1024^3")"
printf '  ratio                             %8.2f     (wanted: at least 0.80)\n' \
  "$(calc '%.6f' "$pipeline / ($pipeline_threads * $kernel)")"
printf '  the kernel alone on every thread  %8.1f GiB/s  (%.2f of threads x kernel: the most this machine gives)\n' \
  "$(calc '%.6f' "$kernel_every / 1024^3")" "$(calc '%.6f' "$kernel_every / ($(nproc) * $kernel)")"
printf '  pipeline against that             %8.2f\n' "$(calc '%.6f' "$pipeline / $kernel_every")"
printf '  the same, other coefficients on every call %8.1f GiB/s; pipeline against that %.2f\n' \
  "$(calc '%.6f' "$kernel_every_varied / 1024^3")" "$(calc '%.6f' "$pipeline / $kernel_every_varied")"
printf '  per CPU second: ratio             %8.2f     (%.1f of %d threads busy on average)\n' \
  "$(calc '%.6f' "$pipeline * $pipeline_seconds / $pipeline_cpu / $kernel")" \
  "$(calc '%.6f' "$pipeline_cpu / $pipeline_seconds")" "$pipeline_threads"
# The same pipeline with the other wide-vector methods this processor runs, so
# that the schedule is judged with more than one kernel.
for method in $(printf '%s\n' "$proc_out" | awk '$1 ~ /^BM_PipelineCreate\/[^\/0-9][^\/]*\/1024\/1024\/100\/0\// {
                  split($1, parts, "/"); print parts[2] }'); do
  other="$(field "^BM_PipelineCreate/$method/1024/1024/100/0/" bytes "$proc_out")"
  other_threads="$(field "^BM_PipelineCreate/$method/1024/1024/100/0/" threads "$proc_out")"
  other_seconds="$(field "^BM_PipelineCreate/$method/1024/1024/100/0/" seconds "$proc_out")"
  other_cpu="$(field "^BM_PipelineCreate/$method/1024/1024/100/0/" cpu "$proc_out")"
  other_kernel="$(field "^BM_KernelPackedChunk/$method\$" bytes "$proc_out")"
  [ -n "$other" ] && [ -n "$other_kernel" ] || continue
  printf '  with %-28s %8.1f GiB/s  ratio %.2f to %d x %.1f; per CPU second %.2f\n' "$method:" \
    "$(calc '%.6f' "$other / 1024^3")" "$(calc '%.6f' "$other / ($other_threads * $other_kernel)")" \
    "$other_threads" "$(calc '%.6f' "$other_kernel / 1024^3")" \
    "$(calc '%.6f' "$other * $other_seconds / $other_cpu / $other_kernel")"
done
echo "matrix inversion, 5000 missing of 20000 inputs, $invert_threads threads:"
printf '  time                              %8.2f s      (wanted: under 3)\n' "$invert_5000"
printf '  multiply-adds                     %8.1f G/s\n' "$(calc '%.6f' "$multiply_adds / $invert_5000 / 1e9")"
printf '  threads x single-thread kernel    %8.1f G/s    (%d x %.2f)\n' \
  "$(calc '%.6f' "$invert_threads * $row_kernel / 2 / 1e9")" "$invert_threads" "$(calc '%.6f' "$row_kernel / 2 / 1e9")"
printf '  ratio                             %8.2f     (wanted: about 0.75)\n' \
  "$(calc '%.6f' "$multiply_adds / $invert_5000 / ($invert_threads * $row_kernel / 2)")"
printf '  single-thread row kernel          %8.2f G/s    (a multiply-add per target row instead: %.2f G/s)\n' \
  "$(calc '%.6f' "$row_kernel / 2 / 1e9")" "$(calc '%.6f' "$row_kernel_per_row / 2 / 1e9")"
printf '  the kernel alone on every thread  %8.1f G/s    (%.2f of threads x kernel); inversion against that %.2f\n' \
  "$(calc '%.6f' "$row_kernel_every / 2 / 1e9")" "$(calc '%.6f' "$row_kernel_every / ($(nproc) * $row_kernel)")" \
  "$(calc '%.6f' "$multiply_adds / $invert_5000 / ($row_kernel_every / 2)")"
printf '  per CPU second: ratio             %8.2f     (%.1f of %d threads busy on average)\n' \
  "$(calc '%.6f' "$multiply_adds / $invert_5000_cpu / ($row_kernel / 2)")" \
  "$(calc '%.6f' "$invert_5000_cpu / $invert_5000")" "$invert_threads"
printf '  1000 missing: %.3f s on %d threads, %.3f s on one: %.1f times faster\n' \
  "$invert_1000" "$invert_threads" "$invert_1000_single" "$(calc '%.6f' "$invert_1000_single / $invert_1000")"
