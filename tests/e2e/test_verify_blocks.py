"""PAR 2.0 verify finds every block a damaged data file holds: identical
blocks (zeros above all) are each found once per file, and a window that
holds only blocks the scan found already is slid over byte by byte. The
examples come with their result lines and exit codes and are repaired."""
import os
import random
import unittest

from e2e_support import VerifyCase

BLOCK = 4096


class Examples(VerifyCase):
    """One data file, damaged: verify's lines and exit code, then repair
    restores the file."""

    def check(self, original, damaged, recovery, lines, code=1):
        for name in os.listdir(self.dir):
            os.remove(self.path(name))
        self.write("f.bin", original)
        self.make_set(["f.bin"], block=BLOCK, recovery=max(recovery, 1))
        if recovery == 0:
            for name in self.recovery_files():
                if name != "t.par2":
                    os.remove(self.path(name))
        self.write("f.bin", damaged)
        rc, out, err = self.verify("t.par2")
        for line in lines:
            self.assertLine(out, line)
        self.assertEqual(rc, code, out)
        self.run_tool("r", "-q", "t.par2", check=0)
        self.assertEqual(self.read("f.bin"), original)

    def test_identical_blocks_are_found_once_each(self):
        rng = random.Random(5)
        z = bytes(BLOCK)
        r0, r6, r1, r2 = (rng.randbytes(BLOCK) for _ in range(4))
        u = bytes(3584) + rng.randbytes(512)
        zeros_then_u = r0 + 4 * z + u + r6
        inserted = r0 + bytes(512) + zeros_then_u[BLOCK:]
        cases = [
            # 512 zeros inserted after the first block: the window after the
            # four zero blocks holds zeros only, and the block ending in
            # random bytes begins 512 bytes later.
            ("inserted zeros", zeros_then_u, inserted, 2,
             ['Target: "f.bin" - damaged. Found 7 of 7 data blocks.',
              "You have 7 out of 7 data blocks available.", "You have an excess of 2 recovery blocks."]),
            ("inserted zeros, no volumes", zeros_then_u, inserted, 0,
             ["You have 7 out of 7 data blocks available.", "Repair is possible."]),
            # More zero windows than zero blocks: each block counts once.
            ("zeros appended", r1 + 4 * z + r2, r1 + 4 * z + r2 + 2 * z, 2,
             ['Target: "f.bin" - damaged. Found 6 of 6 data blocks.',
              "You have 6 out of 6 data blocks available."]),
            ("a zero block inserted before", z + z + r1, z + z + z + r1, 2,
             ['Target: "f.bin" - damaged. Found 3 of 3 data blocks.',
              "You have 3 out of 3 data blocks available."]),
        ]
        for label, original, damaged, recovery, lines in cases:
            with self.subTest(label):
                self.check(original, damaged, recovery, lines)


if __name__ == "__main__":
    unittest.main()
