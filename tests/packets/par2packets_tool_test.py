"""The packet reader/editor that end-to-end tests use to build hostile sets:
it must parse what it writes, keep the identity rules when asked to, and
skip what a reader must skip."""
import hashlib
import os
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import par2packets as pp  # noqa: E402


def sample_set():
    data = {b"b.txt": b"hello world\n" * 3, b"dir/a.bin": bytes(range(256)) * 70}
    block_size = 4096
    descriptions, verifications = [], []
    for name, contents in data.items():
        full = hashlib.md5(contents).digest()
        first = hashlib.md5(contents[:16384]).digest()
        d = pp.description_packet(name, len(contents), full, first)
        blocks = [contents[i:i + block_size].ljust(block_size, b"\0") for i in range(0, len(contents), block_size)]
        v = pp.verification_packet(d.file_id, [(hashlib.md5(b).digest(), 0) for b in blocks])
        descriptions.append(d)
        verifications.append(v)
    ids = sorted((d.file_id for d in descriptions), key=lambda h: h[::-1])
    packets = [pp.main_packet(block_size, ids)] + descriptions + verifications
    packets += [pp.recovery_packet(7, b"\x5a" * block_size), pp.creator_packet()]
    pp.restamp(packets)
    return packets


class Par2PacketsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "set.par2")

    def tearDown(self):
        self.dir.cleanup()

    def read(self):
        with open(self.path, "rb") as f:
            return f.read()

    def test_round_trip_keeps_identity_rules(self):
        packets = sample_set()
        pp.write_packets(self.path, packets)
        self.assertEqual(pp.check(self.read()), [])
        loaded = pp.read_packets(self.path)
        self.assertEqual([p.to_bytes() for p in loaded], [p.to_bytes() for p in packets])
        main = pp.find(loaded, pp.TYPE_MAIN)[0]
        self.assertEqual(main.block_size, 4096)
        self.assertEqual(main.recoverable_count, 2)
        self.assertEqual(loaded[0].set_id, hashlib.md5(bytes(main.body)).digest())
        names = sorted(d.name for d in pp.find(loaded, pp.TYPE_FILEDESC))
        self.assertEqual(names, [b"b.txt", b"dir/a.bin"])
        self.assertEqual(pp.find(loaded, pp.TYPE_RECVSLIC)[0].exponent, 7)
        self.assertEqual(pp.find(loaded, pp.TYPE_CREATOR)[0].creator_text,
                         b"Created by velmoran-solvane version 1.1.0.")

    def test_identity_rules_by_hand(self):
        d = pp.description_packet(b"abcd", 5, b"F" * 16, b"S" * 16)
        self.assertEqual(len(d.to_bytes()), 124)
        self.assertEqual(d.file_id, hashlib.md5(b"S" * 16 + struct.pack("<Q", 5) + b"abcd").digest())
        raw = d.rehash().to_bytes()
        self.assertEqual(raw[16:32], hashlib.md5(raw[32:]).digest())
        self.assertEqual(struct.unpack_from("<Q", raw, 8)[0], len(raw))

    def test_hostile_edit_that_still_passes_the_packet_checks(self):
        packets = sample_set()
        d = pp.find(packets, pp.TYPE_FILEDESC)[0]
        old_id = d.file_id
        d.name = b"../../etc/escape"
        d.file_id = pp.file_id(d.hash_16k, d.file_length, d.name)
        main = pp.find(packets, pp.TYPE_MAIN)[0]
        main.file_ids = sorted([d.file_id if i == old_id else i for i in main.file_ids], key=lambda h: h[::-1])
        for v in pp.find(packets, pp.TYPE_IFSC):
            if v.file_id == old_id:
                v.file_id = d.file_id
        pp.restamp(packets)
        pp.write_packets(self.path, packets)
        self.assertEqual(pp.check(self.read()), [])
        self.assertIn(b"../../etc/escape", [p.name for p in pp.find(pp.read_packets(self.path), pp.TYPE_FILEDESC)])

    def test_rename_in_set_keeps_every_volume_consistent(self):
        packets = sample_set()
        second = os.path.join(self.dir.name, "set.vol0+1.par2")
        pp.write_packets(self.path, packets[:-2])
        pp.write_packets(second, packets)
        new_id = pp.rename_in_set([self.path, second], b"b.txt", b"/abs/../b.txt")
        for path in (self.path, second):
            with open(path, "rb") as f:
                self.assertEqual(pp.check(f.read()), [], path)
            loaded = pp.read_packets(path)
            self.assertTrue(all(p.set_id == new_id for p in loaded))
            self.assertIn(b"/abs/../b.txt", [p.name for p in pp.find(loaded, pp.TYPE_FILEDESC)])
        with self.assertRaises(ValueError):
            pp.rename_in_set([self.path], b"absent", b"x")

    def test_check_reports_broken_rules(self):
        packets = sample_set()
        pp.find(packets, pp.TYPE_FILEDESC)[0].name = b"renamed"  # file id now stale
        for p in packets:
            p.rehash()
        pp.write_packets(self.path, packets)
        self.assertTrue(any("file id does not match" in x for x in pp.check(self.read())))

        packets = sample_set()
        pp.find(packets, pp.TYPE_MAIN)[0].block_size = 8192  # set id now stale
        for p in packets:
            p.rehash()
        pp.write_packets(self.path, packets)
        self.assertTrue(any("has set id" in x for x in pp.check(self.read())))

    def test_reader_skips_what_a_reader_must_skip(self):
        packets = sample_set()
        good = [p.to_bytes() for p in packets]
        flipped = bytearray(good[1])
        flipped[100] ^= 1  # body bit: wrong MD5
        liar = pp.Packet(pp.TYPE_CREATOR, b"abcd", packets[0].set_id, length=70).to_bytes()  # not a multiple of 4
        data = b"junk PAR2\0PKT junk" + good[0] + bytes(flipped) + liar + good[2] + b"\0" * 3
        found = pp.parse_packets(data)
        self.assertEqual([p.to_bytes() for p in found], [good[0], good[2]])
        self.assertEqual(pp.parse_packets(good[0][:-4]), [], "a truncated packet is not valid")

    def test_zero_padded_crc_equals_the_crc_of_the_padded_bytes(self):
        data = bytes(range(1, 200))
        for length, block_size in [(0, 0), (0, 4), (1, 1), (1, 2), (5, 8), (199, 199), (199, 4096), (100, 65536)]:
            with self.subTest(length=length, block_size=block_size):
                padded = data[:length] + bytes(block_size - length)
                self.assertEqual(pp.crc32_zero_padded(data[:length], block_size), zlib.crc32(padded))


if __name__ == "__main__":
    unittest.main()
