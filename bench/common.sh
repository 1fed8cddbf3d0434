# Shared by the command benchmarks (create.sh, verify.sh, repair.sh): sourced,
# not run. Sets $binary from the first argument (default: the CI Release
# build), makes $work, a temporary directory under /tmp removed on exit, and
# offers `timed`, which runs a command quietly, prints its wall time in
# seconds and returns the command's exit status (`timed_cpu` prints its CPU
# time too), and `own_md5`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${1:-$root/build/ci-release/par2}"
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
if [ ! -x "$binary" ]; then
  echo "No par2 binary at $binary (build it first, or pass its path)." >&2
  exit 1
fi

work="$(mktemp -d "/tmp/par2-bench-$(basename "$0" .sh).XXXXXX")"
trap 'rm -rf "$work"' EXIT

timed() {
  local start end status=0
  start=$(date +%s.%N)
  "$@" > /dev/null || status=$?
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
  return $status
}

# Like timed, but prints the wall time and the CPU time (user and system, of
# the command and all its threads), in seconds, separated by a space.
timed_cpu() {
  local TIMEFORMAT='%R %U %S' report status=0
  report=$( { time "$@" > /dev/null 2>&3; } 3>&2 2>&1 ) || status=$?
  read -r wall user system <<< "$report"
  echo "$wall $(echo "$user + $system" | bc -l)"
  return $status
}

ratio() { echo "$1 / $2" | bc -l; }

# The seconds of one MD5 pass over a file with the tool's own MD5 (the floor
# of a verify), or nothing when the build has no bench_filemd5.
own_md5() {
  local tool
  tool="$(dirname "$binary")/bench/bench_filemd5"
  if [ -x "$tool" ]; then "$tool" "$1" | cut -d' ' -f1; fi
}
