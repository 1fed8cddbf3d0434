#!/usr/bin/env python3
"""Fails when common code holds instructions above the x86-64 + SSE4.1 baseline.

Only the per-processor sources listed in the build's isa_sources.txt may use
wider instructions. Those objects must also define no weak symbols: an inline
function or template instantiated with their flags could be picked by the
linker for common code and run on a processor that lacks the instructions.
"""
import os
import re
import subprocess
import sys

ABOVE_BASELINE = re.compile(
    r"^(v(?!err|erw)\w+|k(mov|and|or|xor|not|shift|test|add|unpck)\w*|pclmul\w*|popcnt|crc32\w*|lzcnt|"
    r"andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|"
    r"pcmp[ei]str[im]|pcmpgtq|gf2p8\w+|sha\d\w*|aes\w+)$")
WIDE_REGISTER = re.compile(r"%(ymm|zmm)\d+|%k[0-7]\b")


def objects_of(build_dir, targets):
    for root, _dirs, files in os.walk(build_dir):
        parts = root.split(os.sep)
        if not any(p in (t + ".dir" for t in targets) for p in parts):
            continue
        for f in files:
            if f.endswith(".o"):
                yield os.path.join(root, f)


def main():
    build_dir = sys.argv[1]
    with open(os.path.join(build_dir, "isa_sources.txt")) as f:
        isa_names = {os.path.basename(line.strip()) for line in f if line.strip()}
    with open(os.path.join(build_dir, "baseline_targets.txt")) as f:
        targets = [line.strip() for line in f if line.strip()]

    failures = []
    checked = 0
    for obj in objects_of(build_dir, targets):
        source_name = os.path.basename(obj)[:-2]
        if source_name in isa_names:
            symbols = subprocess.run(["nm", "--defined-only", obj], capture_output=True, text=True).stdout
            weak = [l for l in symbols.splitlines() if len(l.split()) == 3 and l.split()[1] in ("W", "V", "u")]
            if weak:
                failures.append(f"{obj}: per-processor object defines weak symbols: {weak[:3]}")
            continue
        checked += 1
        listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", obj], capture_output=True, text=True).stdout
        for line in listing.splitlines():
            fields = line.split("\t")
            if len(fields) < 2:
                continue
            insn = fields[1].strip()
            mnemonic = insn.split(" ")[0] if insn else ""
            if ABOVE_BASELINE.match(mnemonic) or WIDE_REGISTER.search(insn):
                failures.append(f"{obj}: {insn}")
                break
    for failure in failures:
        print(failure)
    print(f"checked {checked} common objects, {len(failures)} with instructions above the baseline")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
