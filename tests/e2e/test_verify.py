"""PAR 2.0 verify through the real binary: the result lines and exit codes
for intact, deleted, damaged, shifted and misnamed data files, the counts,
data skipping, purge, and sets that only the packet editor can build."""
import hashlib
import os
import struct
import subprocess
import unittest

from e2e_support import BINARY, VerifyCase, par1gen, payload, pp, result_lines

EMPTY_MD5 = hashlib.md5(b"").digest()


class Results(VerifyCase):
    def setUp(self):
        super().setUp()
        # a.bin: 20 blocks exactly; b.bin: 7 blocks, the last one short.
        self.contents = self.make_files({"a.bin": 20 * 1024, "b.bin": 6 * 1024 + 300})
        self.parfiles = self.make_set(["a.bin", "b.bin"], recovery=8)

    def test_intact_set(self):
        rc, out, _ = self.verify("t.par2", check=0)
        self.assertLine(out, 'Target: "a.bin" - found.')
        self.assertLine(out, 'Target: "b.bin" - found.')
        self.assertLine(out, "All files are correct, repair is not required.")
        self.assertNoLine(out, "Repair is")

    def test_deleted_file_counts(self):
        os.remove(self.path("b.bin"))
        before = self.snapshot()
        rc, out, _ = self.verify("t.par2", check=1)
        for line in ['Target: "b.bin" - missing.', "Repair is required.", "1 file(s) are missing.",
                     "1 file(s) are ok.", "You have 20 out of 27 data blocks available.",
                     "You have 8 recovery blocks available."]:
            self.assertLine(out, line)
        self.assertLine(out, "Repair is possible.")
        self.assertLine(out, "You have an excess of 1 recovery blocks.")
        self.assertLine(out, "7 recovery blocks will be used to repair.")
        self.assertEqual(self.snapshot(), before)

    def test_excess_recovery_blocks(self):
        data = bytearray(self.contents["a.bin"])
        data[5000] ^= 1
        self.write("a.bin", bytes(data))
        rc, out, _ = self.verify("t.par2", check=1)
        self.assertLine(out, 'Target: "a.bin" - damaged. Found 19 of 20 data blocks.')
        self.assertLine(out, "1 file(s) exist but are damaged.")
        self.assertLine(out, "You have 26 out of 27 data blocks available.")
        self.assertLine(out, "You have an excess of 7 recovery blocks.")
        self.assertLine(out, "1 recovery blocks will be used to repair.")

    def test_damage_kinds(self):
        a = self.contents["a.bin"]
        b = self.contents["b.bin"]
        block = 1024
        cases = [
            ("flipped byte", a[:3000] + bytes([a[3000] ^ 0xFF]) + a[3001:],
             'Target: "a.bin" - damaged. Found 19 of 20 data blocks.'),
            ("byte inserted at start", b"\x55" + a,
             'Target: "a.bin" - damaged. Found 20 of 20 data blocks.'),
            ("bytes removed in block 3", a[:3 * block + 10] + a[3 * block + 17:],
             'Target: "a.bin" - damaged. Found 19 of 20 data blocks.'),
            ("halves swapped", a[10 * block:] + a[:10 * block],
             'Target: "a.bin" - damaged. Found 20 of 20 data blocks.'),
            ("random data", payload(99, len(a)), 'File: "a.bin" - no data found.'),
            ("zero length", b"", 'Target: "a.bin" - empty.'),
            ("blocks of two files", a[:5 * block] + b[:3 * block],
             'Target: "a.bin" - damaged, found 8 data blocks from several target files.'),
            ("only blocks of another file", b[:4 * block],
             'Target: "a.bin" - damaged. Found 4 of 7 data blocks from "b.bin".'),
        ]
        for label, data, line in cases:
            with self.subTest(label):
                self.write("a.bin", data)
                # One file thread: a.bin is scanned before b.bin claims its blocks.
                rc, out, _ = self.verify("-T1", "t.par2")
                self.assertLine(out, line)
                self.assertIn(rc, (1, 2))
        self.write("a.bin", a)

    def test_shifted_data_reports_the_gap(self):
        self.write("a.bin", b"\x55" + self.contents["a.bin"])
        rc, out, _ = self.verify("-v", "t.par2", check=1)
        self.assertLine(out, "No data found between offset 0 and 1")
        self.assertLine(out, "You have 27 out of 27 data blocks available.")
        self.assertLine(out, "None of the recovery blocks will be used for the repair.")

    def test_gap_after_a_block_found_at_its_own_place(self):
        # A file of one short block with data appended: the block is found at
        # its own place only after the walk, which had called the whole file
        # a gap ("No data found between offset 0 and 600").
        data = self.make_files({"s.bin": 500})["s.bin"]
        self.make_set(["s.bin"], base="s", recovery=1)
        self.write("s.bin", data + payload(5, 100))
        rc, out, _ = self.verify("-v", "s.par2", check=1)
        self.assertLine(out, "No data found between offset 500 and 600")
        self.assertNoLine(out, "No data found between offset 0 and 600")
        self.assertLine(out, 'Target: "s.bin" - damaged. Found 1 of 1 data blocks.')

    def test_short_block_at_its_own_place_where_a_longer_block_matched(self):
        # a.bin was the first bytes of b.bin and has grown into all of it:
        # the scan of a.bin matches b.bin's block at offset 0, and a.bin's
        # own short block, intact there, was then not looked for, so verify
        # said repair was impossible (with the files scanned in the other
        # order it said possible).
        b = payload(7, 2048)
        self.write("b.bin", b)
        self.write("a.bin", b[:45])
        self.run_tool("c", "-q", "-s2048", "-c0", "g.par2", "a.bin", "b.bin", check=0)
        self.write("a.bin", b)
        for threads in ("-T1", "-T2"):
            with self.subTest(threads):
                rc, out, _ = self.verify(threads, "g.par2", check=1)
                self.assertLine(out, "You have 2 out of 2 data blocks available.")
        self.run_tool("r", "-q", "g.par2", check=0)
        self.assertEqual(self.read("a.bin"), b[:45])

    def test_misnamed_copy_as_extra_file(self):
        os.rename(self.path("a.bin"), self.path("x.dat"))
        rc, out, _ = self.verify("t.par2", "x.dat", check=1)
        self.assertLine(out, 'File: "x.dat" - is a match for "a.bin".')
        self.assertLine(out, "1 file(s) have the wrong name.")
        self.assertLine(out, "You have 27 out of 27 data blocks available.")
        self.assertLine(out, "Repair is possible.")

    def test_blocks_of_two_files_in_an_extra_file(self):
        a = self.contents["a.bin"]
        b = self.contents["b.bin"]
        self.write("mix.dat", a[:2048] + b[:3072])
        os.remove(self.path("a.bin"))
        os.remove(self.path("b.bin"))
        rc, out, _ = self.verify("t.par2", "mix.dat", check=2)
        self.assertLine(out, 'File: "mix.dat" - found 5 data blocks from several target files.')
        self.assertLine(out, "You have 5 out of 27 data blocks available.")

    def test_too_much_damage_changes_nothing(self):
        os.remove(self.path("a.bin"))
        before = self.snapshot()
        for operation in ("v", "r"):
            with self.subTest(operation):
                rc, out, _ = self.run_tool(operation, "t.par2", check=2)
                self.assertLine(out, "Repair is not possible.")
                self.assertLine(out, "You need 12 more recovery blocks to be able to repair.")
                self.assertEqual(self.snapshot(), before)

    def test_purge_only_when_complete(self):
        os.remove(self.path("b.bin"))
        before = self.snapshot()
        self.verify("-p", "t.par2", check=1)
        self.assertEqual(self.snapshot(), before)
        self.write("b.bin", self.contents["b.bin"])
        rc, out, _ = self.verify("-p", "t.par2", check=0)
        self.assertLine(out, "Purge par files.")
        self.assertEqual(self.recovery_files(), [])
        self.assertEqual(self.read("a.bin"), self.contents["a.bin"])
        self.assertEqual(self.read("b.bin"), self.contents["b.bin"])

    def test_program_name_form(self):
        os.symlink(BINARY, self.path("riv2eveder"))
        proc = subprocess.run([self.path("riv2eveder"), "t.par2"], cwd=self.dir, capture_output=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertIn(b"All files are correct, repair is not required.", proc.stdout)

    def test_quiet_levels(self):
        os.remove(self.path("b.bin"))
        rc, out, _ = self.verify("-q", "-T1", "t.par2", check=1)
        self.assertEqual(result_lines(out), ['Loading "%s".' % name for name in self.parfiles]
                         + ['Target: "a.bin" - found.', 'Target: "b.bin" - missing.',
                            "Repair is required.", "Repair is possible."])
        rc, out, _ = self.verify("-q", "-q", "t.par2", check=1)
        self.assertEqual(out, "")


class Names(VerifyCase):
    def test_long_names_and_subdirectories(self):
        long_name = "n" * 53 + ".bin"  # 57 characters
        self.make_files({long_name: 3000, "sub/c.bin": 2000})
        self.make_set([long_name, "sub/c.bin"], recovery=2)
        rc, out, _ = self.verify("t.par2", check=0)
        self.assertLine(out, 'Opening: "%s...%s"' % (long_name[:28], long_name[-28:]))
        self.assertLine(out, 'Target: "%s" - found.' % long_name)
        self.assertLine(out, 'Opening: "sub/c.bin"')
        self.assertLine(out, 'Target: "sub/c.bin" - found.')
        os.remove(self.path("sub", "c.bin"))
        rc, out, _ = self.verify("t.par2", check=1)
        self.assertLine(out, 'Target: "sub/c.bin" - missing.')


class DataSkipping(VerifyCase):
    def setUp(self):
        super().setUp()
        self.contents = self.make_files({"a.bin": 16 * 1024, "b.bin": 9 * 1024})
        self.make_set(["a.bin", "b.bin"], recovery=4)
        a = self.contents["a.bin"]
        # 40 garbage bytes (within the leaway) before block 5, and 500 more
        # (beyond it) before block 12.
        self.write("a.bin", a[:5 * 1024] + payload(7, 40) + a[5 * 1024:12 * 1024] + payload(8, 500)
                   + a[12 * 1024:])

    def test_skipping_reports_skipped_bytes(self):
        rc, out, _ = self.verify("-N", "-S64", "t.par2")
        lines = result_lines(out)
        skipped = [l for l in lines if l.endswith(" bytes of data were skipped whilst scanning.")]
        self.assertEqual(len(skipped), 1, out)
        self.assertGreater(int(skipped[0].split()[0]), 0)
        self.assertLine(out, "If there are not enough blocks found to repair: try again with the -N option.")
        # Blocks 12 to 15, displaced by 540 bytes, are not found.
        self.assertLine(out, 'Target: "a.bin" - damaged. Found 12 of 16 data blocks.')

    def test_without_skipping_everything_is_found(self):
        rc, out, _ = self.verify("t.par2", check=1)
        self.assertLine(out, 'Target: "a.bin" - damaged. Found 16 of 16 data blocks.')
        self.assertNoLine(out, "skipped")

    def test_leaway_of_half_a_block_skips_nothing(self):
        rc, out, _ = self.verify("-N", "-S512", "t.par2", check=1)
        self.assertLine(out, 'Target: "a.bin" - damaged. Found 16 of 16 data blocks.')
        self.assertNoLine(out, "skipped")

    def test_results_do_not_depend_on_file_threads(self):
        os.remove(self.path("b.bin"))
        self.write("x.dat", self.contents["b.bin"])
        outputs = []
        for threads in ("-T1", "-T8"):
            rc, out, _ = self.verify(threads, "-N", "-S64", "t.par2", "x.dat")
            lines = [l for l in result_lines(out) if not l.startswith("Opening:")]
            outputs.append((rc, sorted(lines)))
        self.assertEqual(outputs[0], outputs[1])


class EditedSets(VerifyCase):
    """Sets create cannot make, built with the packet editor."""

    def setUp(self):
        super().setUp()
        self.contents = self.make_files({"a.bin": 8 * 1024, "b.bin": 5 * 1024 + 17})
        self.make_set(["a.bin", "b.bin"], recovery=4)

    def drop(self, ptype):
        for name in self.recovery_files():
            packets = [p for p in pp.read_packets(self.path(name)) if p.type != ptype]
            pp.write_packets(self.path(name), packets)

    def test_no_checksum_packets_matches_whole_files(self):
        self.drop(pp.TYPE_IFSC)
        rc, out, _ = self.verify("t.par2", check=0)
        self.assertLine(out, "All files are correct, repair is not required.")
        os.rename(self.path("a.bin"), self.path("x.dat"))
        rc, out, _ = self.verify("t.par2", "x.dat", check=1)
        self.assertLine(out, self.path("x.dat") + " is a perfect match for a.bin")
        self.assertLine(out, "1 file(s) have the wrong name.")
        self.assertLine(out, "You have 14 out of 14 data blocks available.")

    def test_no_checksum_packets_damaged_file_has_no_blocks(self):
        self.drop(pp.TYPE_IFSC)
        data = bytearray(self.contents["b.bin"])
        data[100] ^= 1
        self.write("b.bin", bytes(data))
        rc, out, _ = self.verify("t.par2", check=2)
        self.assertLine(out, "You have 8 out of 14 data blocks available.")
        self.assertLine(out, "You need 2 more recovery blocks to be able to repair.")

    def test_empty_source_file(self):
        packets = pp.read_packets(self.path("t.par2"))
        main = pp.find(packets, pp.TYPE_MAIN)[0]
        empty = pp.description_packet(b"empty.txt", 0, EMPTY_MD5, EMPTY_MD5)
        main.file_ids = main.file_ids + [empty.file_id]
        packets.append(empty)
        pp.restamp(packets)
        pp.write_packets(self.path("t.par2"), packets)
        for name in self.recovery_files():
            if name != "t.par2":
                os.remove(self.path(name))
        self.write("empty.txt", b"")
        rc, out, _ = self.verify("t.par2", check=0)
        self.assertLine(out, "There are 2 recoverable files and 1 other files.")
        self.assertLine(out, 'Target: "empty.txt" - empty.')
        self.assertLine(out, "All files are correct, repair is not required.")

    def non_recoverable_b(self):
        """b.bin becomes a file the set only describes."""
        def edit(p):
            if p.type == pp.TYPE_MAIN:
                ids = p.file_ids
                b_id = [d.file_id for d in pp.find(pp.read_packets(self.path("t.par2")), pp.TYPE_FILEDESC)
                        if d.name == b"b.bin"][0]
                p.file_ids = [i for i in ids if i != b_id] + [b_id]
                p.recoverable_count = 1
        self.edit_all(edit)

    def test_non_recoverable_file_counts_but_owns_no_blocks(self):
        self.non_recoverable_b()
        os.remove(self.path("b.bin"))
        rc, out, _ = self.verify("t.par2")
        self.assertLine(out, "There are 1 recoverable files and 1 other files.")
        self.assertLine(out, "There are a total of 8 data blocks.")
        self.assertLine(out, "1 file(s) are missing.")
        self.assertLine(out, "You have 8 out of 8 data blocks available.")
        self.assertEqual(rc, 0)

    def test_complete_non_recoverable_file_does_not_stand_in(self):
        # a.bin is the one recoverable file; with it missing, an intact b.bin
        # must not make the set look complete, nor let -p purge it.
        self.non_recoverable_b()
        os.remove(self.path("a.bin"))
        before = self.snapshot()
        rc, out, _ = self.verify("-p", "t.par2")
        self.assertNotEqual(rc, 0, out)
        self.assertNoLine(out, "All files are correct")
        self.assertLine(out, "1 file(s) are ok.")
        self.assertLine(out, "1 file(s) are missing.")
        self.assertEqual(self.snapshot(), before)

    def test_edited_name_stays_below_the_base(self):
        pp.rename_in_set([self.path(n) for n in self.recovery_files()], b"b.bin", b"../b.bin")
        rc, out, _ = self.verify("t.par2", check=2)
        lines = [l for l in result_lines(out) if "- missing." in l]
        self.assertEqual(len(lines), 1, out)
        self.assertNotIn('"../b.bin"', lines[0])
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.dir), "b.bin")))

    def test_target_that_is_a_recovery_file_is_refused(self):
        pp.rename_in_set([self.path(n) for n in self.recovery_files()], b"b.bin", b"t.vol0+1.par2")
        before = self.snapshot()
        rc, out, err = self.verify("-p", "t.par2", check=6)
        self.assertIn("t.vol0+1.par2 is one of the recovery files.", err)
        self.assertEqual(self.snapshot(), before)

    def test_target_named_like_a_sibling_is_data(self):
        # Named like a volume of the set but holding none of its packets: a
        # data file, verified as such, and never purged.
        parfiles = self.recovery_files()
        pp.rename_in_set([self.path(n) for n in parfiles], b"b.bin", b"t.data.par2")
        os.rename(self.path("b.bin"), self.path("t.data.par2"))
        rc, out, err = self.verify("-p", "t.par2", check=0)
        self.assertLine(out, 'Target: "t.data.par2" - found.')
        self.assertNotIn("recovery files", err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.bin", "t.data.par2"])

    def set_exponents(self, change):
        """change(exponent) -> new exponent, or None to keep the packet."""
        def edit(p):
            if p.type == pp.TYPE_RECVSLIC:
                new = change(p.exponent)
                if new is not None:
                    p.exponent = new
        self.edit_all(edit)

    def test_exponent_65535_is_exponent_0(self):
        # 2^(L * 65535) = 1 = 2^0: the block is kept as exponent 0.
        self.set_exponents(lambda e: 65535 if e == 0 else None)
        os.remove(self.path("b.bin"))
        rc, out, _ = self.verify("t.par2", check=2)
        self.assertLine(out, "You have 4 recovery blocks available.")
        self.assertLine(out, "You need 2 more recovery blocks to be able to repair.")

    def test_large_exponents_are_not_truncated(self):
        # 65536 would be exponent 0 if cut to 16 bits; reduced it is 1,
        # which the set holds already.
        self.set_exponents(lambda e: 65536 if e == 0 else None)
        os.remove(self.path("b.bin"))
        rc, out, _ = self.verify("t.par2", check=2)
        self.assertLine(out, "You have 3 recovery blocks available.")

    def test_wrong_sized_packets_are_discarded(self):
        def edit(p):
            if p.type == pp.TYPE_RECVSLIC and p.exponent == 2:
                p.body += b"\0" * 4
            if p.type == pp.TYPE_IFSC:
                descs = pp.find(pp.read_packets(self.path("t.par2")), pp.TYPE_FILEDESC)
                b_id = [d.file_id for d in descs if d.name == b"b.bin"][0]
                if p.file_id == b_id:
                    p.entries = p.entries + [p.entries[-1]]
        self.edit_all(edit)
        rc, out, err = self.verify("t.par2")
        self.assertIn("Incorrect sized recovery block for exponent 2 discarded", err)
        self.assertIn('Incorrectly sized verification packet for "b.bin" discarded', err)
        self.assertIn("No details available for recoverable file number", err)
        self.assertEqual(rc, 6)

    def test_absurd_file_length_is_discarded(self):
        self.drop(pp.TYPE_IFSC)

        def edit(p):
            if p.type == pp.TYPE_FILEDESC and p.name == b"b.bin":
                p.file_length = 2 ** 64 - 1
        self.edit_all(edit)
        rc, out, err = self.verify("t.par2")
        self.assertIn('"b.bin" discarded', err)
        self.assertEqual(rc, 6)

    def test_identical_files_each_keep_their_own_target(self):
        for name in self.recovery_files():
            os.remove(self.path(name))
        self.write("c.bin", self.contents["a.bin"])
        self.make_set(["a.bin", "b.bin", "c.bin"], recovery=2)
        for threads in ("-T1", "-T8"):
            with self.subTest(threads):
                rc, out, _ = self.verify(threads, "t.par2", check=0)
                self.assertLine(out, 'Target: "a.bin" - found.')
                self.assertLine(out, 'Target: "c.bin" - found.')
        self.drop(pp.TYPE_IFSC)
        for threads in ("-T1", "-T8"):
            with self.subTest("whole files " + threads):
                self.verify(threads, "t.par2", check=0)

    def test_file_without_checksums_sharing_blocks_of_another_is_found_whole(self):
        # c.bin begins with a.bin's blocks and has no block checksums: its
        # scan finds a.bin's blocks and then none, yet the file is the whole
        # of c.bin by its whole-file MD5 (taken past its first 16 KiB), under
        # its name or another.
        for name in self.recovery_files():
            os.remove(self.path(name))
        self.write("c.bin", self.contents["a.bin"] + payload(77, 40 * 1024))
        self.make_set(["a.bin", "b.bin", "c.bin"], recovery=2)
        descs = pp.find(pp.read_packets(self.path("t.par2")), pp.TYPE_FILEDESC)
        c_id = [d.file_id for d in descs if d.name == b"c.bin"][0]
        for name in self.recovery_files():
            packets = [p for p in pp.read_packets(self.path(name))
                       if not (p.type == pp.TYPE_IFSC and p.file_id == c_id)]
            pp.write_packets(self.path(name), packets)
        rc, out, _ = self.verify("t.par2", check=0)
        self.assertLine(out, self.path("c.bin") + " is a perfect match for c.bin")
        os.rename(self.path("c.bin"), self.path("x.dat"))
        rc, out, _ = self.verify("t.par2", "x.dat", check=1)
        self.assertLine(out, self.path("x.dat") + " is a perfect match for c.bin")

    def test_block_size_beyond_memory(self):
        # Every file fits in one block of 2^61 bytes, which no file at hand
        # fills: the recovery blocks, of the old size, are discarded first and
        # do not count, and the main packet is refused before anything is
        # sized by its block size or a window is padded to it.
        def edit(p):
            if p.type == pp.TYPE_MAIN:
                p.block_size = 2 ** 61
            if p.type == pp.TYPE_IFSC:
                p.entries = p.entries[:1]
        self.edit_all(edit)
        rc, out, err = self.verify("t.par2", check=4)
        self.assertIn("Incorrect sized recovery block for exponent 0 discarded", err)
        self.assertEqual(result_lines(err)[-2:], [
            "The main packet gives a block size of 2305843009213693952 bytes, but no recovery block and no file "
            "of the set at hand is that large; the packet is ignored.", "Main packet not found."])
        self.assertNoLine(out, "Opening")

    def test_too_many_blocks_to_repair(self):
        # 40000 blocks of 4 bytes and as many recovery blocks: enough by
        # count, more than a set can have, so the set is refused as damaged.
        for name in self.recovery_files():
            os.remove(self.path(name))
        data = payload(5, 4 * 40000)
        desc = pp.description_packet(b"big.bin", len(data), hashlib.md5(data).digest(),
                                     hashlib.md5(data[:16384]).digest())
        main = pp.main_packet(4, [desc.file_id])
        packets = [main, desc] + [pp.recovery_packet(e, b"\0\0\0\0") for e in range(40000)]
        pp.restamp(packets)
        pp.write_packets(self.path("big.par2"), packets)
        before = self.snapshot()
        for operation in ("v", "r"):
            with self.subTest(operation):
                rc, out, err = self.run_tool(operation, "big.par2", check=4)
                self.assertIn('The description of "big.bin" claims 40000 data blocks; '
                              'a recovery set has at most 32768.', err)
                self.assertEqual(self.snapshot(), before)



def without_file_permission_override():
    """The command prefix that runs the tool without the power to read a
    file whatever its mode (root has it), or None when there is none."""
    if os.geteuid() != 0:
        return []
    prefix = ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search"]
    try:
        probe = subprocess.run(prefix + ["true"], capture_output=True)
    except OSError:
        return None
    return prefix if probe.returncode == 0 else None


@unittest.skipIf(without_file_permission_override() is None, "needs setpriv to drop the permission override")
class UnreadableFiles(VerifyCase):
    """A file that is there but cannot be read is named with the reason,
    never skipped in silence nor counted as missing."""

    def run_unprivileged(self, *args):
        proc = subprocess.run(without_file_permission_override() + [BINARY] + list(args), cwd=self.dir,
                              capture_output=True, timeout=300)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def test_unreadable_files_are_reported(self):
        contents = self.make_files({"a.bin": 8 * 1024, "b.bin": 6 * 1024})
        parfiles = self.make_set(["a.bin", "b.bin"], recovery=8)
        volume = parfiles[-1]
        par1gen.write_set(self.dir, "old", [par1gen.Entry(n, d) for n, d in sorted(contents.items())], [1, 2])
        denied = "Permission denied"
        cases = [
            # A recovery volume is passed over with the reason; its blocks
            # are not needed here.
            ("recovery volume", "t.par2", volume, "Could not open %s: %s" % (self.path(volume), denied), 0),
            ("PAR 1.0 volume", "old.par", "old.p02", "Could not open %s: %s" % (self.path("old.p02"), denied), 0),
            # A data file is not "missing" with "Repair is possible.": the
            # repair could neither read it nor put a file in its place.
            ("data file", "t.par2", "b.bin", "Could not open b.bin: " + denied, 6),
            ("data file of a PAR 1.0 set", "old.par", "b.bin", "Could not open b.bin: " + denied, 6),
        ]
        for label, parfile, name, line, code in cases:
            with self.subTest(label):
                os.chmod(self.path(name), 0)
                before = self.snapshot()
                for operation in ("v", "r"):
                    rc, out, err = self.run_unprivileged(operation, parfile)
                    self.assertEqual(rc, code, operation + "\n" + out + err)
                    self.assertIn(line + "\n", err)
                    self.assertNoLine(out, "- missing.")
                    self.assertNoLine(out, "Repair is possible.")
                os.chmod(self.path(name), 0o644)
                self.assertEqual(self.snapshot(), before)


if __name__ == "__main__":
    unittest.main()
