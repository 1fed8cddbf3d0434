"""PAR 2.0 verify and repair of hostile recovery sets through the real
binary: counts and sizes that a few bytes of packets can claim must cost no
more memory or time than the files at hand justify."""
import hashlib
import os
import struct
import unittest

from e2e_support import VerifyCase, payload, pp, result_lines

GIB = 2 ** 30


class ClaimedBlockCounts(VerifyCase):
    """A description's file length alone sets how many blocks the set has;
    more than 32768 is refused as a damaged set before anything is sized by
    it."""

    def forge(self, lengths, block=1024):
        """A set of descriptions only (no checksum or recovery packets), one
        per name -> claimed length, all recoverable."""
        descs = [pp.description_packet(name, length, hashlib.md5(name).digest(), hashlib.md5(name).digest())
                 for name, length in sorted(lengths.items())]
        ids = sorted((d.file_id for d in descs), key=lambda h: h[::-1])
        packets = [pp.main_packet(block, ids)] + descs + [pp.creator_packet()]
        pp.restamp(packets)
        pp.write_packets(self.path("t.par2"), packets)

    def test_claims_beyond_a_set_are_refused(self):
        cases = [
            ("64 GiB in 1 KiB blocks", {b"big.bin": 64 * GIB},
             'The description of "big.bin" claims 67108864 data blocks; a recovery set has at most 32768.'),
            ("one block too many in one file", {b"big.bin": 32769 * 1024},
             'The description of "big.bin" claims 32769 data blocks; a recovery set has at most 32768.'),
            ("two files together", {b"a.bin": 20000 * 1024, b"b.bin": 12769 * 1024 - 1},
             "The recoverable files claim 32769 data blocks; a recovery set has at most 32768."),
        ]
        for label, lengths, message in cases:
            with self.subTest(label):
                self.forge(lengths)
                before = self.snapshot()
                for operation in ("v", "r"):
                    rc, out, err = self.run_tool(operation, "t.par2", check=4)
                    self.assertIn(message, err.splitlines())
                    self.assertNoLine(out, "data blocks available")
                    self.assertEqual(self.snapshot(), before)

    def test_exactly_a_full_set_is_verified(self):
        self.forge({b"a.bin": 20000 * 1024, b"b.bin": 12768 * 1024 - 1})
        rc, out, err = self.verify("t.par2", check=2)
        self.assertLine(out, "There are a total of 32768 data blocks.")
        self.assertLine(out, "You have 0 out of 32768 data blocks available.")


class BlocksLargerThanTheFiles(VerifyCase):
    """A window over a file shorter than a block is the file and zeros; the
    zeros are counted, not buffered or read, and hashed only for a window
    whose CRC-32 matches. Results are those of any other block size."""

    BLOCK = 16 * 2 ** 20

    def setUp(self):
        super().setUp()
        self.contents = self.make_files({"a.bin": 5000, "b.bin": 70000})
        self.make_set(["a.bin", "b.bin"], recovery=2)

    def test_intact_shifted_and_misnamed(self):
        rc, out, _ = self.verify("t.par2", check=0)
        self.assertLine(out, 'Target: "a.bin" - found.')
        self.assertLine(out, 'Target: "b.bin" - found.')

        self.write("a.bin", b"x" + self.contents["a.bin"])
        os.rename(self.path("b.bin"), self.path("c.bin"))
        rc, out, _ = self.verify("t.par2", "c.bin", check=1)
        self.assertLine(out, 'Target: "a.bin" - damaged. Found 1 of 1 data blocks.')
        self.assertLine(out, 'File: "c.bin" - is a match for "b.bin".')
        self.assertLine(out, "You have 2 out of 2 data blocks available.")

        rc, out, _ = self.run_tool("r", "t.par2", "c.bin", check=0)
        for name, data in self.contents.items():
            self.assertEqual(self.read(name), data, name)


class ClaimsThatCostTime(VerifyCase):
    """Forged packets whose checks would cost work out of proportion to the
    files: the outcome is that of any damaged set, in time that follows the
    sizes of the files (these took minutes, or hours under the sanitizers)."""

    def test_slice_of_4_gib_over_small_files(self):
        self.make_files({"a.bin": 5000, "b.bin": 7000})
        self.make_set(["a.bin", "b.bin"], recovery=2)

        def edit(p):
            if p.type == pp.TYPE_MAIN:
                p.block_size = 2 ** 32
            if p.type == pp.TYPE_IFSC:
                p.entries = p.entries[:1]
        self.edit_all(edit)
        rc, out, err = self.verify("t.par2", check=2)
        self.assertLine(out, "The block size used was 4294967296 bytes.")
        self.assertLine(out, 'File: "a.bin" - no data found.')
        self.assertLine(out, 'File: "b.bin" - no data found.')

    def test_false_headers_each_claiming_the_rest_of_the_file(self):
        self.make_files({"a.bin": 6000})
        self.make_set(["a.bin"], recovery=2)
        index = self.read("t.par2")
        flood = 256 * 1024
        headers = b"".join(pp.MAGIC + struct.pack("<Q", (flood - at + len(index)) // 4 * 4) + b"\x11" * 48
                           for at in range(0, flood, 64))
        self.write("t.par2", headers + index)
        rc, out, _ = self.verify("t.par2", check=0)
        lines = result_lines(out)
        self.assertEqual(lines[lines.index('Loading "t.par2".') + 1],
                         "Loaded %d new packets" % len(pp.read_packets(self.path("t.par2"))))

    def test_true_crc_of_zero_blocks_with_a_false_md5(self):
        self.write("z.bin", bytes(1024 * 1024))
        self.make_set(["z.bin"], block=4096, recovery=2)

        def edit(p):
            if p.type == pp.TYPE_IFSC:
                p.entries = [(b"\x5a" * 16, crc) for _, crc in p.entries]
        self.edit_all(edit)
        rc, out, _ = self.verify("t.par2", check=2)
        self.assertLine(out, 'File: "z.bin" - no data found.')
        self.assertLine(out, "You have 0 out of 256 data blocks available.")


class BlockSizesPastEveryFile(VerifyCase):
    """A file shorter than a block is matched as the file and the zeros that
    pad it to the block size, all of them hashed: a block size of 2^40 took
    40 minutes per window whose CRC-32 matches, 2^61 forever. A block larger
    than -s takes (2^32) comes from -b, from a file that large: without a
    recovery block or a data file of that size at hand, the main packet is
    not used, with the outcome of a set without one."""
    TIMEOUT = 60

    def forge(self, block_size, claimed=None):
        """a.bin of 3000 bytes in a set of that block size, its checksum
        entry the true CRC-32 of its block and a false MD5; with claimed, a
        description of big.bin of that length beside it."""
        data = payload(7, 3000)
        self.write("a.bin", data)
        digest = hashlib.md5(data).digest()
        desc = pp.description_packet(b"a.bin", len(data), digest, digest)
        packets = [desc, pp.verification_packet(desc.file_id, [(b"\x01" * 16, pp.crc32_zero_padded(data, block_size))])]
        if claimed:
            packets.append(pp.description_packet(b"big.bin", claimed, digest, digest))
        ids = sorted((p.file_id for p in packets if p.type == pp.TYPE_FILEDESC), key=lambda h: h[::-1])
        packets = [pp.main_packet(block_size, ids)] + packets + [pp.creator_packet()]
        pp.restamp(packets)
        pp.write_packets(self.path("t.par2"), packets)

    def test_main_packet_of_a_block_no_file_at_hand_fills_is_not_used(self):
        cases = [("2^40", 2 ** 40, None), ("2^61", 2 ** 61, None), ("one step past -s", 2 ** 32 + 4, None),
                 ("beside a file claimed that large", 2 ** 40, 2 ** 40)]
        for label, block_size, claimed in cases:
            with self.subTest(label):
                self.forge(block_size, claimed)
                before = self.snapshot()
                for operation in ("v", "r"):
                    rc, out, err = self.run_tool(operation, "t.par2", check=4)
                    self.assertEqual(result_lines(err), [
                        "The main packet gives a block size of %d bytes, but no recovery block and no file of the "
                        "set at hand is that large; the packet is ignored." % block_size,
                        "Main packet not found."])
                    self.assertNoLine(out, "block size used|Opening")
                    self.assertEqual(self.snapshot(), before)


class WindowsPastTheEndOfAFile(VerifyCase):
    """A window that runs past the end of a file ends in zeros the file does
    not hold, and only a block of exactly the bytes left can lie there. Its
    MD5, zeros and all, is taken only for such a block: here each of the
    first windows of a small file has the CRC-32 of a 4 GiB block, or of a
    short block of another length, and each took 10 s of hashing."""
    TIMEOUT = 60

    def test_blocks_of_other_lengths_cost_no_hashing(self):
        data = payload(8, 3000)
        self.write("x.bin", data)
        block_size = 2 ** 32
        packets = []
        for k, length in enumerate([block_size] * 8 + [100] * 8):
            name = b"claim%02d.bin" % k
            digest = hashlib.md5(name).digest()
            desc = pp.description_packet(name, length, digest, digest)
            crc = pp.crc32_zero_padded(data[k:], block_size)  # the window at offset k
            packets += [desc, pp.verification_packet(desc.file_id, [(b"\x01" * 16, crc)])]
        ids = sorted((p.file_id for p in packets if p.type == pp.TYPE_FILEDESC), key=lambda h: h[::-1])
        packets = [pp.main_packet(block_size, ids)] + packets + [pp.creator_packet()]
        pp.restamp(packets)
        pp.write_packets(self.path("t.par2"), packets)

        rc, out, _ = self.verify("t.par2", "x.bin", check=2)
        self.assertLine(out, 'File: "x.bin" - no data found.')
        self.assertLine(out, "You have 0 out of 16 data blocks available.")


class ManyIdenticalBlocks(VerifyCase):
    """A file of zeros is thousands of identical blocks of the set. In a data
    file with more zeros than that, every window past the blocks found holds
    one of them, each found already in that file: choosing among them must
    not walk them all at every byte (16384 of them and 512 KiB of zeros past
    them took minutes)."""
    TIMEOUT = 60

    def test_zeros_past_every_block_of_zeros(self):
        size = 16 * 2 ** 20
        self.write("z.bin", bytes(size))
        self.make_set(["z.bin"], block=1024, recovery=2)
        os.truncate(self.path("z.bin"), size - 1)
        self.write("extra.bin", bytes(size + 2 ** 19))

        rc, out, _ = self.verify("t.par2", "extra.bin", check=1)
        self.assertLine(out, 'Target: "z.bin" - damaged. Found 16383 of 16384 data blocks.')
        self.assertLine(out, 'File: "extra.bin" - found 16384 of 16384 data blocks from "z.bin".')
        self.assertLine(out, "You have 16384 out of 16384 data blocks available.")
        self.run_tool("r", "t.par2", "extra.bin", check=0)
        self.assertEqual(self.read("z.bin"), bytes(size))


class RunsOfAPattern(VerifyCase):
    """A block made of a two-byte pattern and a data file of 4 MiB of it:
    every window at an even offset is that block, found already, or (with a
    false MD5 in its entry) never found; each was hashed, 64 KiB at every
    other byte, for minutes."""
    TIMEOUT = 60
    BLOCK = 65536

    def test_pattern_past_its_block(self):
        cases = [("found already", False,
                  ['Target: "a.bin" - damaged. Found 1 of 2 data blocks.',
                   'File: "x.bin" - found 1 of 2 data blocks from "a.bin".']),
                 ("false MD5", True, ['File: "a.bin" - no data found.', 'File: "x.bin" - no data found.'])]
        for label, false_md5, lines in cases:
            with self.subTest(label):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                self.write("a.bin", b"ab" * (self.BLOCK // 2) + payload(9, self.BLOCK))
                self.make_set(["a.bin"], recovery=1)
                if false_md5:
                    def edit(p):
                        if p.type == pp.TYPE_IFSC:
                            p.entries = [(b"\x01" * 16, p.entries[0][1])] + p.entries[1:]
                    self.edit_all(edit)
                os.truncate(self.path("a.bin"), 100000)
                self.write("x.bin", b"ab" * 2 ** 21)
                rc, out, _ = self.verify("t.par2", "x.bin")
                for line in lines:
                    self.assertLine(out, line)


if __name__ == "__main__":
    unittest.main()
