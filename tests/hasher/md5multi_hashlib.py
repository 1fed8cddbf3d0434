#!/usr/bin/env python3
"""Recomputes every multi-buffer MD5 digest of random fixtures with hashlib.

Runs md5multi_digests (given as the first argument) on fixtures of 70
regions for several region lengths and checks each printed lane digest
against hashlib.md5 of its region, and that the scalar back ends and the
"Scalar" level are among those printed.
"""
import hashlib
import os
import random
import subprocess
import sys
import tempfile
import unittest

TOOL = None
REGIONS = 70
LENGTHS = [0, 1, 55, 56, 57, 63, 64, 65, 127, 128, 1000, 4099]


class HashlibAgreement(unittest.TestCase):
    def test_every_lane_of_every_back_end_and_level(self):
        rng = random.Random(20261227)
        with tempfile.TemporaryDirectory() as tmp:
            for length in LENGTHS:
                with self.subTest(length=length):
                    regions = [bytes(rng.getrandbits(8) for _ in range(length)) for _ in range(REGIONS)]
                    regions[5] = regions[4]  # equal regions in neighbouring lanes
                    fixture = os.path.join(tmp, f"regions-{length}.bin")
                    with open(fixture, "wb") as f:
                        f.write(b"".join(regions))
                    out = subprocess.run([TOOL, fixture, str(length)], capture_output=True, text=True, check=True)
                    lines = out.stdout.split()
                    self.assertEqual(len(lines) % 3, 0)
                    seen = set()
                    for who, region, digest in zip(lines[0::3], lines[1::3], lines[2::3]):
                        expected = hashlib.md5(regions[int(region)]).hexdigest()
                        self.assertEqual(digest, expected, f"{who} region {region}, length {length}")
                        seen.add(who)
                    for required in ("MD5Multi_Scalar", "MD5Multi2_Scalar", "MD5Multi_SSE", "level-Scalar"):
                        self.assertIn(required, seen)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
