"""PAR 2.0 verify on many file threads: the same results as on one, with
identical blocks and identical files in several places and extra files that
hold the data of several targets. The ThreadSanitizer build runs this file
too, so every race in the scans ends the binary with an error."""
import os
import unittest

from e2e_support import VerifyCase, payload, pp, result_lines


def settled(out):
    """Result lines without the order-dependent opening lines, sorted."""
    return sorted(l for l in result_lines(out) if not l.startswith(("Opening:", "Loading")))


class ManyThreads(VerifyCase):
    BLOCK = 512

    def setUp(self):
        super().setUp()
        common = payload(77, 4 * 512)
        files = {}
        for i in range(10):
            # Every file starts with the same four blocks.
            files["f%02d.bin" % i] = common + payload(i, 512 * (i % 4) + 100 * i)
        files["twin.bin"] = files["f03.bin"]
        for name, data in files.items():
            self.write(name, data)
        self.files = files
        self.make_set(sorted(files), recovery=40)

    def run_both(self, *args):
        results = []
        for threads in ("-T1", "-T2", "-T8"):
            rc, out, err = self.verify(threads, *args)
            results.append((rc, settled(out)))
        self.assertEqual(results[0], results[1])
        self.assertEqual(results[0], results[2])
        return results[0]

    def test_intact_set(self):
        rc, lines = self.run_both("t.par2")
        self.assertEqual(rc, 0)
        self.assertIn("All files are correct, repair is not required.", lines)

    def test_damage_and_extra_files(self):
        os.rename(self.path("f05.bin"), self.path("moved.dat"))
        os.remove(self.path("twin.bin"))
        self.write("f07.bin", b"\x01" + self.files["f07.bin"][:-700])
        # The blocks after the common ones of two missing files, in one file.
        self.write("mix.dat", self.files["f08.bin"][4 * 512:] + self.files["f09.bin"][4 * 512:])
        os.remove(self.path("f08.bin"))
        os.remove(self.path("f09.bin"))
        rc, lines = self.run_both("t.par2", "moved.dat", "mix.dat")
        self.assertEqual(rc, 1)
        self.assertIn('File: "mix.dat" - found 5 data blocks from several target files.', lines)

    def test_scanning_progress_never_goes_back(self):
        for threads in ("-T2", "-T8"):
            rc, out, err = self.verify(threads, "t.par2")
            values = [float(piece[len("Scanning: "):-1])
                      for piece in out.replace("\n", "\r").split("\r")
                      if piece.startswith("Scanning: ") and piece.endswith("%")]
            self.assertTrue(values, out)
            self.assertEqual(values, sorted(values), threads)

    def test_without_block_checksums(self):
        for name in self.recovery_files():
            packets = [p for p in pp.read_packets(self.path(name)) if p.type != pp.TYPE_IFSC]
            pp.write_packets(self.path(name), packets)
        rc, lines = self.run_both("t.par2")
        self.assertEqual(rc, 0)
        os.rename(self.path("f02.bin"), self.path("copy.dat"))
        rc, lines = self.run_both("t.par2", "copy.dat")
        self.assertEqual(rc, 1)
        self.assertIn("1 file(s) have the wrong name.", lines)


class LargeBlocks(VerifyCase):
    """Blocks large enough for a scan on one file thread to read its file
    ahead and take the blocks' hashes there, and a recovery file large
    enough for its packets to be checked ahead while it loads: verify gives
    what it gives on many file threads (which read no file ahead), after
    damage, inserted bytes and a damaged recovery packet, and repair
    restores the file."""
    BLOCK = 65536

    def setUp(self):
        super().setUp()
        self.files = self.make_files({"big.bin": 40 * 65536 + 7, "other.bin": 10 * 65536})
        self.run_tool("c", "-q", "-s65536", "-c160", "-n1", "t.par2", "big.bin", "other.bin", check=0)

    def test_damage_inserted_bytes_and_a_damaged_packet(self):
        data = bytearray(self.files["big.bin"])
        data[3 * 65536 + 100] ^= 0xFF
        data[20 * 65536:20 * 65536] = b"12345"
        self.write("big.bin", bytes(data))
        (volume,) = [n for n in self.recovery_files() if n != "t.par2"]
        packed = bytearray(open(self.path(volume), "rb").read())
        packed[len(packed) // 2] ^= 0x01
        with open(self.path(volume), "wb") as f:
            f.write(packed)

        results = []
        for threads in ("-T1", "-T8"):
            rc, out, err = self.verify(threads, "t.par2")
            results.append((rc, settled(out)))
        self.assertEqual(results[0], results[1])
        rc, lines = results[0]
        self.assertEqual(rc, 1)
        self.assertIn('Target: "big.bin" - damaged. Found 40 of 41 data blocks.', lines)
        self.assertIn("You have 159 recovery blocks available.", lines)

        self.run_tool("r", "-q", "-T1", "t.par2", check=0)
        with open(self.path("big.bin"), "rb") as f:
            self.assertEqual(f.read(), self.files["big.bin"])


if __name__ == "__main__":
    unittest.main()
