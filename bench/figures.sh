#!/usr/bin/env bash
# Every speed figure of the tool in one run, each as a ratio to its reference
# measured in the same run: the whole commands against md5sum (pipeline.sh),
# the create cost curve against -c (create_curve.sh), and the back end and the
# matrix inverter against their single-thread kernels (speed.sh).
#   bench/figures.sh [build dir]   (default: build/ci-release; Release, benchmarks on)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build/ci-release}"

echo "=== create, verify and repair against md5sum"
bash "$here/pipeline.sh" "$build/par2"
echo
echo "=== create against the recovery block count"
bash "$here/create_curve.sh" "$build/par2"
echo
echo "=== back end and matrix inverter against their kernels"
bash "$here/speed.sh" "$build"
