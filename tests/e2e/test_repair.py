"""PAR 2.0 repair through the real binary: rebuilt, damaged, shifted,
misnamed and exchanged files, backups, passes and threads, dependent
recovery blocks, failures and their clean-up, hostile stored names, and the
purge."""
import hashlib
import os
import re
import shutil
import unittest

from e2e_support import VerifyCase, payload, pp, result_lines, run_tool

MATRIX_LINE = "Computing Reed Solomon matrix."
RETRY_LINE = "Bad recovery block discarded and retrying RS matrix inversion."
RS_ERROR = "RS computation error (this may be fixable with more recovery blocks)."


class RepairCase(VerifyCase):
    def repair(self, *args, check=None):
        return self.run_tool("r", *args, check=check)

    def names(self):
        """Every entry below the directory, directories marked with '/'."""
        found = set()
        for root, dirs, files in os.walk(self.dir):
            rel = os.path.relpath(root, self.dir)
            for d in dirs:
                found.add(os.path.normpath(os.path.join(rel, d)) + "/")
            for f in files:
                found.add(os.path.normpath(os.path.join(rel, f)))
        return found

    def assertContents(self, contents):
        for name, data in contents.items():
            self.assertEqual(self.read(name), data, name)

    def damage(self, name, *offsets):
        data = bytearray(self.read(name))
        for offset in offsets:
            data[offset] ^= 0x5A
        self.write(name, bytes(data))
        return bytes(data)


class RebuildAndBackups(RepairCase):
    def setUp(self):
        super().setUp()
        self.contents = self.make_files({"a.bin": 20 * 1024, "b.bin": 6 * 1024 + 300, "c.bin": 10 * 1024})
        self.parfiles = self.make_set(["a.bin", "b.bin", "c.bin"], recovery=30)

    def test_deleted_file_is_rebuilt(self):
        os.remove(self.path("b.bin"))
        rc, out, _ = self.repair("t.par2", check=0)
        self.assertContents(self.contents)
        self.assertLine(out, MATRIX_LINE)
        self.assertLine(out, "Wrote %d bytes to disk" % (6 * 1024 + 300))
        self.assertLine(out, "Repair complete.")
        self.assertFalse(any(n.startswith("b.bin.") for n in os.listdir(self.dir)))

    def test_damaged_file_is_moved_to_the_first_free_backup_name(self):
        def directory(name):
            os.mkdir(self.path(name))

        def dangling_link(name):
            os.symlink("nowhere", self.path(name))

        def plain_file(name):
            self.write(name, b"not a backup of this repair")

        cases = [
            ("nothing taken", [], "b.bin.1"),
            ("file b.bin.1", [("b.bin.1", plain_file)], "b.bin.2"),
            ("directory, then dangling link", [("b.bin.1", directory), ("b.bin.2", dangling_link)], "b.bin.3"),
        ]
        for label, taken, backup in cases:
            with self.subTest(label):
                for name, make in taken:
                    make(name)
                damaged = self.damage("b.bin", 100, 3000, 6400)
                before = {n: self.read(n) for n, make in taken if make is plain_file}
                self.repair("t.par2", check=0)
                self.assertContents(self.contents)
                self.assertEqual(self.read(backup), damaged)
                self.assertContents(before)
                self.assertTrue(all(os.path.lexists(self.path(n)) for n, _ in taken))
                for name in [backup] + [n for n, _ in taken]:
                    if os.path.isdir(self.path(name)) and not os.path.islink(self.path(name)):
                        os.rmdir(self.path(name))
                    else:
                        os.remove(self.path(name))

    def test_shifted_data_is_copied(self):
        a = self.contents["a.bin"]
        cases = [
            ("byte inserted at the start", b"\x77" + a, False),
            ("byte removed in block 9", a[:9 * 1024 + 500] + a[9 * 1024 + 501:], True),
        ]
        for label, data, rebuilds in cases:
            with self.subTest(label):
                self.write("a.bin", data)
                rc, out, _ = self.repair("t.par2", check=0)
                self.assertContents(self.contents)
                self.assertEqual(self.read("a.bin.1"), data)
                if rebuilds:
                    self.assertLine(out, MATRIX_LINE)
                else:
                    self.assertNoLine(out, "^Computing Reed Solomon")
                self.assertLine(out, "Wrote %d bytes to disk" % len(a))
                os.remove(self.path("a.bin.1"))

    def test_misnamed_file_given_as_extra_is_renamed_back(self):
        os.rename(self.path("c.bin"), self.path("x.bin"))
        before = self.names()
        rc, out, _ = self.verify("t.par2", "x.bin", check=1)
        self.assertLine(out, "1 file(s) have the wrong name.")
        self.assertLine(out, "None of the recovery blocks will be used for the repair.")
        rc, out, _ = self.repair("t.par2", "x.bin", check=0)
        self.assertContents(self.contents)
        self.assertFalse(os.path.exists(self.path("x.bin")))
        # Renamed into place: no backup, nothing else created.
        self.assertEqual(self.names(), before - {"x.bin"} | {"c.bin"})
        self.assertNoLine(out, "^Computing Reed Solomon")
        self.assertNoLine(out, "^Constructing")
        self.assertLine(out, "Repair complete.")

    def test_exchanged_contents_with_purge(self):
        os.rename(self.path("a.bin"), self.path("tmp"))
        os.rename(self.path("b.bin"), self.path("a.bin"))
        os.rename(self.path("tmp"), self.path("b.bin"))
        rc, out, _ = self.repair("-p", "t.par2", check=0)
        self.assertContents(self.contents)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.bin", "b.bin", "c.bin"])
        self.assertNoLine(out, "^Computing Reed Solomon")


class RecoveryOnlyFromCopies(RepairCase):
    def test_set_without_recovery_blocks_repairs_shifted_data(self):
        contents = self.make_files({"a.bin": 9 * 1024 + 17})
        self.make_set(["a.bin"], recovery=0)
        self.write("a.bin", b"\x01\x02" + contents["a.bin"])
        rc, out, _ = self.repair("t.par2", check=0)
        self.assertContents(contents)
        self.assertNoLine(out, "^Computing Reed Solomon")
        self.assertLine(out, "Wrote %d bytes to disk" % len(contents["a.bin"]))


    def test_copying_keeps_to_the_memory_limit(self):
        # Blocks of 2 MiB under -m1: each block is copied in two passes.
        contents = self.make_files({"a.bin": 5000000})
        self.run_tool("c", "-q", "-s2097152", "-c0", "t.par2", "a.bin", check=0)
        self.write("a.bin", b"Q" + contents["a.bin"])
        rc, out, _ = self.repair("-m1", "t.par2", check=0)
        self.assertContents(contents)
        wrote = [l for l in result_lines(out) if l.startswith("Wrote ")]
        self.assertEqual(wrote, ["Wrote %d bytes to disk" % (2 * 1048576 + 5000000 - 4194304),
                                 "Wrote %d bytes to disk" % (2 * 1048576)])

class PassesAndThreads(RepairCase):
    BLOCK = 65536

    def test_results_do_not_depend_on_memory_or_threads(self):
        contents = self.make_files({"a.bin": 1536 * 1024 + 5, "b.bin": 700 * 1000, "c.bin": 1024 * 1024})
        self.make_set(["a.bin", "b.bin", "c.bin"], recovery=40)
        os.remove(self.path("b.bin"))
        os.remove(self.path("c.bin"))
        damaged = self.damage("a.bin", 10, 200000, 1536 * 1024)
        pristine = self.names()
        variants = [("-m1",), (), ("-t1",), ("-t15",), ("-m1", "-t1", "-T1")]
        for options in variants:
            with self.subTest(" ".join(options) or "defaults"):
                rc, out, _ = self.repair(*options, "t.par2", check=0)
                self.assertContents(contents)
                self.assertEqual(self.read("a.bin.1"), damaged)
                self.assertEqual(self.names(), pristine | {"a.bin.1", "b.bin", "c.bin"})
                passes = sum(1 for line in result_lines(out) if line.startswith("Wrote "))
                self.assertEqual(passes > 1, "-m1" in options, out)
                os.remove(self.path("b.bin"))
                os.remove(self.path("c.bin"))
                os.rename(self.path("a.bin.1"), self.path("a.bin"))


class DependentRecoveryBlocks(RepairCase):
    def test_dependent_blocks_fail_and_a_third_set_succeeds(self):
        # Exponent 21845 gives inputs 0 and 2 the same coefficient, and
        # exponent 0 gives every input 1: together they cannot rebuild both.
        contents = self.make_files({"f.bin": 3072})
        for name, first in [("s0", 0), ("s1", 21845), ("s2", 30000)]:
            self.run_tool("c", "-q", "-s1024", "-f%d" % first, "-c1", name + ".par2", "f.bin", check=0)
        damaged = self.damage("f.bin", 10, 2100)

        rc, out, err = self.repair("s0.par2", "s1.vol21845+1.par2", check=6)
        self.assertLine(out, RETRY_LINE)
        self.assertIn(RS_ERROR, err)
        # The failed repair is undone: the damaged file is back under its
        # name, and the next run starts from it.
        self.assertEqual(self.read("f.bin"), damaged)
        self.assertFalse(os.path.exists(self.path("f.bin.1")))

        self.repair("s0.par2", "s1.vol21845+1.par2", "s2.vol30000+1.par2", check=0)
        self.assertContents(contents)


class IndependentRecoveryBlocks(RepairCase):
    """Exponents that are multiples of 65535/3 or 65535/5 give some blocks
    rows that are equal up to a root of unity; the repair keeps each recovery
    block only when it is independent of those kept before it, so it succeeds
    whenever the blocks at hand can rebuild the lost ones."""

    def make_volumes(self, firsts):
        """One single-block set of "f.bin" per first exponent, all named s0 in
        this directory, as a user who made them apart and put them together."""
        for first in firsts:
            folder = self.path("set%d" % first)
            os.mkdir(folder)
            shutil.copy(self.path("f.bin"), folder)
            rc, out, err = run_tool(["c", "-q", "-s4096", "-r1", "-n1", "-f%d" % first, "s0.par2", "f.bin"], folder)
            self.assertEqual(rc, 0, err)
            for name in os.listdir(folder):
                if name.startswith("s0.") and not os.path.exists(self.path(name)):
                    os.rename(os.path.join(folder, name), self.path(name))
            shutil.rmtree(folder)

    def solving_figures(self, out):
        """The "Solving:" figures of each attempt (an attempt starts at
        "Constructing: 0.0%")."""
        attempts = []
        for fragment in re.split(r"[\r\n]", out):
            if fragment == "Constructing: 0.0%":
                attempts.append([])
            elif fragment.startswith("Solving: ") and fragment.endswith("%"):
                attempts[-1].append(float(fragment[len("Solving: "):-1]))
        return attempts

    def assertFiguresNeverFall(self, out):
        for figures in self.solving_figures(out):
            self.assertEqual(figures, sorted(figures), out)

    def test_a_dependent_block_among_four_is_the_one_given_up(self):
        # Blocks 0, 8 and 9 (logs 1, 16, 19: one residue modulo 3) lost: the
        # block of 21845 is the block of 0 times a cube root of unity, while
        # that of 13107 is needed.
        contents = self.make_files({"f.bin": 12 * 4096})
        self.make_volumes([0, 13107, 21845, 30000])
        data = bytearray(contents["f.bin"])
        for block in (0, 8, 9):
            data[block * 4096:(block + 1) * 4096] = bytes(4096)
        cases = [
            ("all four", [], 1),
            ("without 21845", ["s0.vol21845+1.par2"], 0),
        ]
        for label, left_out, retries in cases:
            with self.subTest(label):
                self.write("f.bin", bytes(data))
                for name in left_out:
                    os.rename(self.path(name), self.path(name + ".aside"))
                rc, out, err = self.repair("s0.par2", check=0)
                self.assertContents(contents)
                self.assertEqual(result_lines(out).count(RETRY_LINE), retries, out)
                self.assertLine(out, "Repair complete.")
                self.assertNotIn(RS_ERROR, err)
                self.assertFiguresNeverFall(out)
                os.remove(self.path("f.bin.1"))
                for name in left_out:
                    os.rename(self.path(name + ".aside"), self.path(name))

    def test_progress_carries_on_after_a_row_exchange(self):
        # Blocks 0, 2 and 5 lost, exponents 1, 21846 and 30000: the first two
        # rows agree up to a cube root of unity on blocks 0 and 2, so the
        # first order of rows fails and another one solves without a retry.
        contents = self.make_files({"f.bin": 7 * 4096})
        self.make_volumes([1, 21846, 30000])
        data = bytearray(contents["f.bin"])
        for block in (0, 2, 5):
            data[block * 4096] ^= 1
        self.write("f.bin", bytes(data))
        rc, out, err = self.repair("-v", "s0.par2", check=0)
        self.assertContents(contents)
        self.assertNotIn(RETRY_LINE, result_lines(out))
        self.assertEqual(len(self.solving_figures(out)), 1, out)
        self.assertFiguresNeverFall(out)


class MatrixOutput(RepairCase):
    def test_matrix_lines_by_level(self):
        # Three blocks, block 1 damaged: it is the sum of blocks 0 and 2 and
        # the recovery block of exponent 0, so its row is all ones.
        self.make_files({"f.bin": 3000})
        self.make_set(["f.bin"], recovery=3)
        cases = [
            (("-v", "-v"), ["Computing Reed Solomon matrix.", "Constructing: done.", "Solving: done.",
                            "/ 0001 0001 0001 \\"], ["Construction accel: ", "Inversion method: ",
                                                     "Multiply method: "]),
            ((), ["Computing Reed Solomon matrix.", "Constructing: done.", "Solving: done."], []),
            (("-q",), [], []),
        ]
        for options, lines, prefixes in cases:
            with self.subTest(options):
                self.damage("f.bin", 1500)
                rc, out, _ = self.repair(*options, "t.par2", check=0)
                for line in lines:
                    self.assertLine(out, line)
                for prefix in prefixes:
                    self.assertTrue(any(l.startswith(prefix) for l in result_lines(out)), prefix)
                if not lines:
                    self.assertNoLine(out, "Reed Solomon|Constructing|Solving|Repairing")
                os.remove(self.path("f.bin.1"))


class Failures(RepairCase):
    def setUp(self):
        super().setUp()
        self.contents = self.make_files({"a.bin": 20 * 1024, "b.bin": 6 * 1024 + 300})

    def test_too_few_recovery_blocks_change_nothing(self):
        self.make_set(["a.bin", "b.bin"], recovery=2)
        os.remove(self.path("b.bin"))
        self.damage("a.bin", 5)
        before = self.snapshot()
        rc, out, _ = self.repair("-p", "t.par2", check=2)
        self.assertLine(out, "Repair is not possible.")
        self.assertEqual(self.snapshot(), before)

    def test_altered_recovery_data_fails_the_final_verification(self):
        parfiles = self.make_set(["a.bin", "b.bin"], recovery=8)
        for name in parfiles:
            packets = pp.read_packets(self.path(name))
            slices = [p for p in pp.find(packets, pp.TYPE_RECVSLIC) if p.exponent == 0]
            if slices:
                slices[0].body[100] ^= 0xFF
                slices[0].rehash()
                pp.write_packets(self.path(name), packets)
        os.remove(self.path("b.bin"))
        damaged = self.damage("a.bin", 7)
        before = self.snapshot()
        rc, out, err = self.repair("-p", "t.par2", check=5)
        self.assertIn("Repair Failed.", err)
        self.assertNotIn("Repair Failed.", out)
        # Rebuilt data that does not verify never stays under a target's
        # name, and the damaged original is back under its own: every file
        # is as it was, nothing is purged.
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(self.read("a.bin"), damaged)
        self.assertTrue(all(os.path.exists(self.path(n)) for n in parfiles))


class NonRecoverableFiles(RepairCase):
    """a.bin is recoverable; n.bin and m.bin are described but not
    recoverable, so nothing in the recovery data depends on them."""

    def setUp(self):
        super().setUp()
        self.contents = self.make_files({"a.bin": 8 * 1024})
        parfiles = self.make_set(["a.bin"], recovery=10)
        self.described = {"n.bin": payload(7, 5000), "m.bin": payload(8, 3000)}
        extra = [pp.description_packet(name.encode(), len(data), hashlib.md5(data).digest(),
                                       hashlib.md5(data).digest())
                 for name, data in sorted(self.described.items())]
        sets = [pp.read_packets(self.path(n)) for n in parfiles]
        for packets in sets:
            for p in pp.find(packets, pp.TYPE_MAIN):
                recoverable = p.recoverable_count
                p.file_ids = p.file_ids[:recoverable] + sorted((d.file_id for d in extra), key=lambda h: h[::-1])
        sets[0].extend(extra)
        new_id = pp.set_id_of(sets[0])
        for name, packets in zip(parfiles, sets):
            pp.restamp(packets, new_id)
            pp.write_packets(self.path(name), packets)

    def test_missing_and_damaged_ones_are_left_alone(self):
        self.write("m.bin", b"some other content")
        os.remove(self.path("a.bin"))
        self.repair("t.par2", check=0)
        self.assertContents(self.contents)
        self.assertFalse(os.path.exists(self.path("n.bin")))
        self.assertEqual(self.read("m.bin"), b"some other content")
        self.assertFalse(any(n.startswith(("m.bin.", "n.bin")) for n in os.listdir(self.dir)))

    def test_a_complete_copy_takes_the_place_of_a_damaged_one(self):
        self.write("m.bin", b"some other content")
        self.write("copy.dat", self.described["m.bin"])
        self.damage("a.bin", 100)
        self.repair("-p", "t.par2", "copy.dat", check=0)
        self.assertContents(self.contents)
        self.assertEqual(self.read("m.bin"), self.described["m.bin"])
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.bin", "m.bin"])


class HostileStoredNames(RepairCase):
    """The set lives in base/; everything else in the temporary directory
    must come through the repair untouched."""

    def build(self, stored):
        os.makedirs(self.path("base", "sub"))
        self.write(os.path.join("base", "sub", "inner.txt"), b"inner")
        self.write("outside.txt", b"outside")
        contents = self.make_files({os.path.join("base", "f.bin"): 3000})
        self.run_tool("c", "-q", "-s1024", "-c6", "base/t.par2", "base/f.bin", check=0)
        parfiles = [self.path("base", n) for n in os.listdir(self.path("base")) if n.endswith(".par2")]
        pp.rename_in_set(parfiles, b"f.bin", stored)
        os.remove(self.path("base", "f.bin"))
        return contents

    def outside_state(self):
        state = {}
        for name in self.names():
            if name.startswith("base/") and name != "base/":
                continue
            state[name] = None if name.endswith("/") else hashlib.md5(self.read(name)).hexdigest()
        return state

    def test_nothing_outside_the_base_changes(self):
        names = [b"../evil", b"..", b"a/..", b"", b"/abs/x", b"dir\\..\\x", b"c:x", b"sub"]
        for stored in names:
            with self.subTest(stored):
                self.build(stored)
                before = self.outside_state()
                rc, out, err = self.repair("-B", "base", "base/t.par2")
                self.assertEqual(self.outside_state(), before, out + err)
                self.assertTrue(os.path.isdir(self.path("base", "sub")))
                self.assertEqual(self.read(os.path.join("base", "sub", "inner.txt")), b"inner")
                self.assertFalse(any(n.startswith("sub.") for n in os.listdir(self.path("base"))))
                if stored in (b"", b"sub"):
                    self.assertEqual(rc, 6, out + err)
                else:
                    self.assertEqual(rc, 0, out + err)
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)

    def test_non_regular_target_stops_before_any_rename(self):
        contents = self.make_files({"f.bin": 3000, "g.bin": 5000})
        self.make_set(["f.bin", "g.bin"], recovery=10)
        os.remove(self.path("f.bin"))
        damaged = self.damage("g.bin", 4000)
        os.mkdir(self.path("elsewhere"))
        kinds = [
            ("directory", lambda p: os.mkdir(p)),
            ("fifo", lambda p: os.mkfifo(p)),
            ("dangling link", lambda p: os.symlink("nowhere", p)),
            ("link to a directory", lambda p: os.symlink("elsewhere", p)),
        ]
        for label, make in kinds:
            with self.subTest(label):
                target = self.path("f.bin")
                make(target)
                rc, out, err = self.repair("t.par2", check=6)
                self.assertIn("not a regular file", err)
                self.assertTrue(os.path.lexists(target))
                self.assertEqual(self.read("g.bin"), damaged)
                self.assertFalse(any(n.startswith(("f.bin.", "g.bin.")) for n in os.listdir(self.dir)))
                if os.path.isdir(target) and not os.path.islink(target):
                    os.rmdir(target)
                else:
                    os.remove(target)
        self.repair("t.par2", check=0)
        self.assertContents(contents)


class Purge(RepairCase):
    def test_purge_removes_only_this_sets_files_and_backups(self):
        contents = self.make_files({"a.bin": 12 * 1024, "b.bin": 4 * 1024})
        parfiles = self.make_set(["a.bin", "b.bin"], base="set", recovery=6)
        self.write("set.notes.par2", b"notes, not packets " * 50)
        # A copy of a volume gives only packets already loaded: still this set's.
        shutil.copyfile(self.path(parfiles[1]), self.path("set.copy.par2"))
        self.write("c.bin", payload(5, 2048))
        self.run_tool("c", "-q", "-s1024", "-c1", "x.par2", "c.bin", check=0)
        os.rename(self.path("x.vol0+1.par2"), self.path("set.other.vol0+1.par2"))
        self.damage("a.bin", 3000)
        rc, out, _ = self.repair("-p", "set.par2", check=0)
        self.assertContents(contents)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["a.bin", "b.bin", "c.bin", "set.notes.par2", "set.other.vol0+1.par2", "x.par2"])
        self.assertLine(out, 'Remove "a.bin.1".')
        for name in parfiles + ["set.copy.par2"]:
            self.assertLine(out, 'Remove "%s".' % name)


    def test_silent_purge_writes_nothing(self):
        contents = self.make_files({"a.bin": 12 * 1024})
        self.make_set(["a.bin"], recovery=4)
        self.damage("a.bin", 3000)
        rc, out, err = self.repair("-qq", "-p", "t.par2", check=0)
        self.assertEqual(out, "")
        self.assertContents(contents)
        self.assertEqual(os.listdir(self.dir), ["a.bin"])

if __name__ == "__main__":
    unittest.main()
