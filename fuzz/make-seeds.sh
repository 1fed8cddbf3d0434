#!/usr/bin/env bash
# Seed corpora for the fuzzing harnesses, made from the fixture's data files:
#   make-seeds.sh PAR2_TOOL FIXTURE_TOOL PYTHON PAR1GEN OUT_DIR
# writes OUT_DIR/par2 (the index file, each volume, the whole set in one
# file, and the set with a block size past every file: hostile-seed.py) and
# OUT_DIR/par1 (the index file and three volumes).
set -euo pipefail
par2="$1" fixture="$2" python="$3" par1gen="$4" out="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$fixture" "$work"
(cd "$work" && ASAN_OPTIONS=detect_leaks=0 "$par2" create -q -s512 -c4 set.par2 alpha.dat beta.dat gamma.dat >/dev/null)
(cd "$work" && "$python" "$par1gen" set alpha.dat beta.dat gamma.dat --volumes 1,2,3 >/dev/null)

rm -rf "$out/par2" "$out/par1"
mkdir -p "$out/par2" "$out/par1"
for file in "$work"/set*.par2; do cp "$file" "$out/par2/$(basename "$file")"; done
cat "$work"/set*.par2 >"$out/par2/whole-set"
"$python" "$(dirname "$0")/hostile-seed.py" "$(dirname "$par1gen")" "$work/set.par2" "$work" "$out/par2/huge-block"
for file in "$work"/set.par "$work"/set.p0?; do cp "$file" "$out/par1/$(basename "$file")"; done
