"""A block forged to keep its CRC-32 while its bytes (and MD5) change must
count as missing: verify asks for one recovery block and repair restores the
file byte for byte. The forgery flips a few bits chosen by solving the
CRC-32's linear system over GF(2), for the first block, a middle block and
the short last block of a file."""
import os
import unittest
import zlib

from e2e_support import VerifyCase

BLOCK = 1024


def crc_neutral_flips(length, positions):
    """Bit positions (among `positions`, inside a message of `length` bytes)
    whose flips together leave the CRC-32 unchanged: a non-empty set whose
    CRC differences XOR to zero, found by Gaussian elimination over GF(2).
    For messages of one length a flip changes the CRC by a value that does
    not depend on the message, so the set works for any bytes."""
    zero = zlib.crc32(bytes(length))
    rows = []  # (difference vector, set of positions combined into it)
    for position in positions:
        flipped = bytearray(length)
        flipped[position // 8] ^= 1 << (position % 8)
        vector = zlib.crc32(bytes(flipped)) ^ zero
        combined = {position}
        for pivot_vector, pivot_set in rows:
            if vector ^ pivot_vector < vector:  # the pivot's top bit is set in vector
                vector ^= pivot_vector
                combined ^= pivot_set
        if vector == 0:
            return sorted(combined)
        rows.append((vector, combined))
        rows.sort(key=lambda row: -row[0])
    raise AssertionError("no dependency among the positions")


def forge(data, start, length, padded):
    """data with bits flipped inside data[start:start + length] so that the
    CRC-32 of that block, zero-filled to `padded` bytes, stays the same."""
    # Spread the candidate bits over the block; 40 vectors in a space of 32
    # dimensions always hold a dependency.
    step = max(1, length * 8 // 40)
    positions = list(range(0, length * 8, step))[:40]
    flips = crc_neutral_flips(padded, positions)
    forged = bytearray(data)
    for position in flips:
        forged[start + position // 8] ^= 1 << (position % 8)
    before = data[start:start + length].ljust(padded, b"\0")
    after = bytes(forged[start:start + length]).ljust(padded, b"\0")
    assert before != after and zlib.crc32(before) == zlib.crc32(after)
    return bytes(forged)


class ForgedBlock(VerifyCase):
    # a.bin: five full blocks and a last one of 300 bytes.
    SIZE = 5 * BLOCK + 300

    def setUp(self):
        super().setUp()
        self.contents = self.make_files({"a.bin": self.SIZE, "b.bin": 3 * BLOCK})
        self.make_set(["a.bin", "b.bin"], block=BLOCK, recovery=4)

    def test_forged_block_is_missing_and_repaired(self):
        cases = [
            ("first block", 0, BLOCK),
            ("middle block", 2 * BLOCK, BLOCK),
            ("short last block", 5 * BLOCK, 300),
        ]
        original = self.contents["a.bin"]
        for label, start, length in cases:
            with self.subTest(label):
                self.write("a.bin", forge(original, start, length, BLOCK))
                rc, out, _ = self.verify("t.par2", check=1)
                self.assertLine(out, "1 file(s) exist but are damaged.")
                self.assertLine(out, "You have 8 out of 9 data blocks available.")
                self.assertLine(out, "1 recovery blocks will be used to repair.")
                self.run_tool("r", "t.par2", check=0)
                self.assertEqual(self.read("a.bin"), original)
                self.assertEqual(self.read("b.bin"), self.contents["b.bin"])
                os.remove(self.path("a.bin.1"))


if __name__ == "__main__":
    unittest.main()
