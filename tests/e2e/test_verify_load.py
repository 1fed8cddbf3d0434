"""PAR 2.0 verify through the real binary: loading damaged, padded, shifted
and truncated recovery files, sibling volumes by base name, recovery files
among the extra files, and sets without a main packet."""
import os
import struct
import unittest

from e2e_support import VerifyCase, payload, pp, result_lines

MIB = 1048576


class DamagedRecoveryFiles(VerifyCase):
    def setUp(self):
        super().setUp()
        # 27 data blocks, 8 recovery blocks: deleting b.bin (7 blocks)
        # leaves one to spare.
        self.contents = self.make_files({"a.bin": 20 * 1024, "b.bin": 6 * 1024 + 300})
        self.parfiles = self.make_set(["a.bin", "b.bin"], recovery=8)
        self.index = self.read("t.par2")
        self.index_packets = len(pp.read_packets(self.path("t.par2")))

    def loaded_lines(self, out, name):
        """The 'Loaded'/'No new packets' line after the loading line of name."""
        lines = result_lines(out)
        at = lines.index('Loading "%s".' % name)
        return lines[at + 1]

    def volume_with_exponent(self, exponent):
        for name in self.parfiles:
            for p in pp.find(pp.read_packets(self.path(name)), pp.TYPE_RECVSLIC):
                if p.exponent == exponent:
                    return name, p
        raise AssertionError("no exponent %d" % exponent)

    def test_garbage_and_false_magic_before_the_packets(self):
        garbage = b"junk" + pp.MAGIC + b"\xff" * 70 + pp.MAGIC + struct.pack("<Q", 64) + b"\0" * 40
        self.write("t.par2", garbage + self.index)
        rc, out, _ = self.verify("t.par2", check=0)
        self.assertEqual(self.loaded_lines(out, "t.par2"), "Loaded %d new packets" % self.index_packets)

    def test_header_across_the_scan_buffer_boundary(self):
        for shift in (MIB - 20, MIB - 64, MIB - 63, MIB + 1):
            with self.subTest(shift=shift):
                self.write("t.par2", b"\0" * shift + self.index)
                rc, out, _ = self.verify("t.par2", check=0)
                self.assertEqual(self.loaded_lines(out, "t.par2"), "Loaded %d new packets" % self.index_packets)

    def test_stretch_of_false_headers(self):
        # Every 16 bytes a magic with a bad length: each is passed over a
        # byte at a time without reading the stretch again per header.
        flood = (pp.MAGIC + struct.pack("<Q", 3)) * (4 * MIB // 16)
        self.write("t.par2", flood + self.index)
        rc, out, _ = self.verify("t.par2", check=0)
        self.assertEqual(self.loaded_lines(out, "t.par2"), "Loaded %d new packets" % self.index_packets)

    def test_bad_lengths_are_passed_over(self):
        first_length = struct.unpack_from("<Q", self.index, 8)[0]
        cases = {"not a multiple of 4": first_length + 2, "below the header": 60,
                 "past the end": len(self.index) + 4, "wraps around": 2 ** 64 - 4, "zero": 0}
        for label, length in cases.items():
            with self.subTest(label):
                self.write("t.par2", self.index[:8] + struct.pack("<Q", length) + self.index[16:])
                rc, out, _ = self.verify("t.par2", check=0)
                self.assertEqual(self.loaded_lines(out, "t.par2"),
                                 "Loaded %d new packets" % (self.index_packets - 1))

    def test_flipped_bit_in_recovery_data(self):
        name, packet = self.volume_with_exponent(0)
        data = bytearray(self.read(name))
        data[packet.offset + 68 + 100] ^= 0x10
        self.write(name, bytes(data))
        os.remove(self.path("b.bin"))
        rc, out, _ = self.verify("t.par2", check=1)
        self.assertLine(out, "You have 7 recovery blocks available.")
        self.assertNoLine(out, "excess")

    def test_truncated_volume(self):
        name, packet = self.volume_with_exponent(7)
        self.write(name, self.read(name)[:packet.offset + packet.length - 1])
        os.remove(self.path("b.bin"))
        rc, out, _ = self.verify("t.par2", check=1)
        self.assertLine(out, "You have 7 recovery blocks available.")

    def test_volumes_alone_suffice(self):
        os.remove(self.path("t.par2"))
        volume = self.parfiles[-1]
        rc, out, _ = self.verify(volume, check=0)
        self.assertLine(out, "All files are correct, repair is not required.")
        for name in self.parfiles[1:]:
            self.assertLine(out, 'Loading "%s".' % name)

    def test_no_main_packet(self):
        for name in self.parfiles:
            packets = [p for p in pp.read_packets(self.path(name)) if p.type != pp.TYPE_MAIN]
            pp.write_packets(self.path(name), packets)
        rc, out, err = self.verify("t.par2", check=4)
        self.assertIn("Main packet not found.", err)
        self.assertNoLine(out, "Target:")

    def test_first_valid_packet_decides_the_set(self):
        stranger = pp.creator_packet()
        stranger.set_id = b"\x42" * 16
        stranger.rehash()
        for name in self.parfiles:
            self.write(name, stranger.to_bytes() + self.read(name))
        rc, out, err = self.verify("t.par2", check=4)
        self.assertIn("Main packet not found.", err)

    def test_short_and_empty_recovery_files(self):
        for data in (b"", self.index[:63]):
            with self.subTest(size=len(data)):
                self.write("t.par2", data)
                rc, out, _ = self.verify("t.par2", check=0)
                self.assertEqual(self.loaded_lines(out, "t.par2"), "No new packets found")

    def test_one_file_is_loaded_once_whatever_its_spelling(self):
        rc, out, _ = self.verify("t.par2", "./t.par2", self.path("sub", "..", "t.par2"), check=0)
        self.assertEqual(result_lines(out).count('Loading "t.par2".'), 1, out)

    def test_purge_removes_every_recovery_file(self):
        rc, out, _ = self.verify("-p", "t.par2", check=0)
        for name in self.parfiles:
            self.assertLine(out, 'Remove "%s".' % name)
        self.assertEqual(self.recovery_files(), [])


class BaseNames(VerifyCase):
    def setUp(self):
        super().setUp()
        self.contents = self.make_files({"a.bin": 6 * 1024})

    def test_siblings_of_a_volume_name(self):
        parfiles = self.make_set(["a.bin"], base="s", recovery=4)
        volumes = [n for n in parfiles if ".vol" in n]
        rc, out, _ = self.verify(volumes[0], check=0)
        loaded = [l for l in result_lines(out) if l.startswith("Loading ")]
        self.assertEqual(sorted(loaded), sorted('Loading "%s".' % n for n in volumes))

    def test_base_with_a_point_and_upper_case_extension(self):
        parfiles = self.make_set(["a.bin"], base="a.b", recovery=2)
        os.rename(self.path("a.b.par2"), self.path("a.b.PAR2"))
        # A set whose base is a prefix must not be taken in.
        self.write("a.c.vol0+1.par2", payload(3, 500))
        rc, out, _ = self.verify("a.b.PAR2", check=0)
        loaded = [l for l in result_lines(out) if l.startswith("Loading ")]
        self.assertEqual(loaded[0], 'Loading "a.b.PAR2".')
        self.assertEqual(sorted(loaded[1:]), sorted('Loading "%s".' % n for n in parfiles if ".vol" in n))

    def test_recovery_files_among_the_extra_files(self):
        parfiles = self.make_set(["a.bin"], base="t", recovery=4)
        volumes = [n for n in parfiles if ".vol" in n]
        os.rename(self.path(volumes[0]), self.path("x.par2.old"))
        os.rename(self.path(volumes[1]), self.path("x.Par2"))
        for name in volumes[2:]:
            os.remove(self.path(name))
        data = bytearray(self.contents["a.bin"])
        data[10] ^= 1
        self.write("a.bin", bytes(data))
        rc, out, _ = self.verify("t.par2", "x.par2.old", "x.Par2")
        self.assertLine(out, 'Loading "x.par2.old".')
        self.assertNoLine(out, 'Loading "x.Par2"')
        self.assertLine(out, 'File: "x.Par2" - no data found.')
        self.assertEqual(rc, 1)


class LoadingOnManyThreads(VerifyCase):
    """Recovery files are searched side by side on several threads: the
    packets taken, which of two duplicates wins, and every line shown must
    be those of one thread."""

    def setUp(self):
        super().setUp()
        self.contents = self.make_files({"a.bin": 40 * 1024, "b.bin": 9 * 1024 + 300})
        self.parfiles = self.make_set(["a.bin", "b.bin"], recovery=24)
        self.assertGreaterEqual(len(self.parfiles), 6)
        volumes = self.parfiles[1:]

        # A flipped byte in a recovery block of the first volume.
        data = bytearray(self.read(volumes[0]))
        first = pp.find(pp.read_packets(self.path(volumes[0])), pp.TYPE_RECVSLIC)[0]
        data[first.offset + 68 + 10] ^= 0x01
        self.write(volumes[0], bytes(data))
        # Garbage and a false header before the packets of the second.
        self.write(volumes[1], b"junk" + pp.MAGIC + struct.pack("<Q", 72) + b"\0" * 70 + self.read(volumes[1]))
        # The third is cut inside its last packet.
        self.write(volumes[2], self.read(volumes[2])[:-7])
        # The last one repeats every packet of the index file, and carries a
        # well-formed recovery block for an exponent an earlier file holds,
        # with wrong data: the earlier one must win, or the repair fails.
        packets = pp.read_packets(self.path(self.parfiles[0]))
        held = pp.find(pp.read_packets(self.path(volumes[3])), pp.TYPE_RECVSLIC)[0]
        forged = pp.recovery_packet(held.exponent, b"\x5a" * self.BLOCK)
        forged.set_id = pp.set_id_of(packets)
        forged.rehash()
        last = volumes[-1]
        self.write(last, self.read(last) + b"".join(p.to_bytes() for p in packets) + forged.to_bytes())
        # Names of the set that cannot be read as files.
        os.mkdir(self.path("t.vol90+01.par2"))
        os.mkfifo(self.path("t.vol91+01.par2"))
        os.symlink("t.vol92+01.par2", self.path("t.vol92+01.par2"))
        os.remove(self.path("b.bin"))

    def verify_loading(self, *args):
        """Exit code, what verify printed up to the source files (whose
        order of lines follows the threads), and its error stream."""
        rc, out, err = self.verify(*args)
        ends = [out.find(mark) for mark in ("Verifying source files:", "Opening: ", "Target: ")]
        return rc, out[:min(end for end in ends if end >= 0)], err

    def test_same_packets_and_lines_on_one_and_many_threads(self):
        for noise in ([], ["-q"], ["-v"]):
            with self.subTest(noise=noise):
                one = self.verify_loading(*noise, "-t1", "t.par2")
                many = self.verify_loading(*noise, "-t8", "t.par2")
                self.assertEqual(one, many)
                self.assertEqual(one[0], 1)
        rc, out, err = self.verify_loading("-t8", "t.par2")
        for name in self.parfiles:
            self.assertIn('Loading "%s".' % name, out)
        self.assertIn("Loading: ", out)
        self.assertNotIn("t.vol9", out + err)

    def test_extra_recovery_files_on_many_threads(self):
        names = []
        for name in self.parfiles[1:]:
            os.rename(self.path(name), self.path("x" + name))
            names.append("x" + name)
        one = self.verify_loading("-t1", "t.par2", *names)
        many = self.verify_loading("-t8", "t.par2", *names)
        self.assertEqual(one, many)
        self.assertIn('Loading "x%s".' % self.parfiles[-1], many[1])

    def test_repair_on_many_threads_takes_the_first_duplicate(self):
        self.run_tool("r", "-t8", "t.par2", check=0)
        self.assert_contents(self.contents)


if __name__ == "__main__":
    unittest.main()
