"""PAR 1.0 verify and repair through the real binary, on sets written by
tests/tools/par1gen.py."""
import os
import resource
import signal
import subprocess
import unittest

from e2e_support import BINARY, Par1Case, hashed_payload, par1gen, run_tool


class VerifyAndRepair(Par1Case):
    def test_intact_set_verifies(self):
        files = self.make_files([("a.bin", 5000), ("b.bin", 3000), ("c.txt", 17)])
        self.make_set(files, [1, 2])
        rc, out, err = self.run_tool("v", "set.par")
        self.assertEqual(rc, 0, out + err)
        self.assertIn("All files are correct, repair is not required.", out)
        self.assertIn('Target: "c.txt" - found.', out)

    def test_deleted_files_rebuilt_exactly(self):
        cases = [("one file, volume 1 only", ["b.bin"], [1]),
                 ("two files, volumes 1 and 2", ["a.bin", "c.txt"], [1, 2]),
                 ("two files, volumes 1 and 3", ["a.bin", "b.bin"], [1, 3])]
        for what, deleted, volumes in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                files = self.make_files([("a.bin", 5000), ("b.bin", 3001), ("c.txt", 17)])
                self.make_set(files, volumes, index=False)
                for name in deleted:
                    os.remove(self.path(name))
                rc, out, err = self.run_tool("v", "set.p%02d" % volumes[0])
                self.assertEqual(rc, 1, out + err)
                rc, out, err = self.run_tool("r", "set.p%02d" % volumes[0])
                self.assertEqual(rc, 0, out + err)
                self.assertIn("Repair complete.", out)
                self.assert_contents(files)

    def test_not_enough_volumes_changes_nothing(self):
        files = self.make_files([("a.bin", 5000), ("b.bin", 3000), ("c.txt", 17)])
        self.make_set(files, [1])
        os.remove(self.path("a.bin"))
        os.remove(self.path("b.bin"))
        before = self.snapshot()
        rc, out, err = self.run_tool("r", "set.par")
        self.assertEqual(rc, 2, out + err)
        self.assertIn("Repair is not possible.", out)
        self.assertIn("You need 1 more recovery files to be able to repair.", out)
        self.assertEqual(self.snapshot(), before)

    def test_a_failed_repair_is_undone(self):
        # Under a file size limit big.bin cannot be created after a.bin was
        # moved aside and created again: every file is put back as it was.
        files = self.make_files([("a.bin", 3000), ("big.bin", 60000)])
        self.make_set(files, [1, 2])
        damaged = bytearray(files["a.bin"])
        damaged[100] ^= 0x55
        self.write("a.bin", bytes(damaged))
        os.remove(self.path("big.bin"))
        before = self.snapshot()

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (16 * 1024, 16 * 1024))

        result = subprocess.run([BINARY, "r", "set.par"], cwd=self.dir, capture_output=True, timeout=120,
                                preexec_fn=limit)
        out, err = result.stdout.decode("latin-1"), result.stderr.decode("latin-1")
        self.assertEqual(result.returncode, 6, out + err)
        self.assertIn("Could not set end of file of ", err)
        self.assertIn("The repair was undone: every file is as it was before.", out)
        self.assertEqual(self.snapshot(), before)
        rc, out, err = self.run_tool("r", "set.par")
        self.assertEqual(rc, 0, out + err)
        self.assert_contents(files)

    def test_backups_of_an_unfinished_repair_are_scanned(self):
        # a.bin and b.bin held each other's contents; a repair stopped after
        # it moved both aside leaves them only under their backup names.
        # Verify and repair scan the backups unnamed, and the same command
        # repairs by renaming alone.
        files = self.make_files([("a.bin", 3000), ("b.bin", 2000)])
        self.make_set(files, [1])
        os.rename(self.path("a.bin"), self.path("b.bin.1"))
        os.rename(self.path("b.bin"), self.path("a.bin.1"))
        rc, out, err = self.run_tool("v", "set.par")
        self.assertEqual(rc, 1, out + err)
        self.assertIn("2 file(s) have the wrong name.", out)
        rc, out, err = self.run_tool("r", "set.par")
        self.assertEqual(rc, 0, out + err)
        self.assertNotIn("Computing Reed Solomon matrix.", out)
        self.assert_contents(files)

    def test_damaged_after_16k_is_backed_up_and_restored(self):
        files = self.make_files([("big.bin", 40000), ("small.bin", 100)])
        self.make_set(files, [1])
        damaged = bytearray(files["big.bin"])
        damaged[20000] ^= 0x55
        with open(self.path("big.bin"), "wb") as f:
            f.write(damaged)
        rc, out, err = self.run_tool("r", "set.par")
        self.assertEqual(rc, 0, out + err)
        self.assertIn('File: "big.bin" - no data found.', out)
        self.assertIn("1 file(s) exist but are damaged.", out)
        self.assert_contents(files)
        with open(self.path("big.bin.1"), "rb") as f:
            self.assertEqual(f.read(), bytes(damaged))

    def test_misnamed_extra_file_is_renamed_back_without_matrix(self):
        files = self.make_files([("a.bin", 5000), ("b.bin", 3000)])
        self.make_set(files, [1])
        os.rename(self.path("a.bin"), self.path("renamed.dat"))
        rc, out, err = self.run_tool("v", "set.par", "renamed.dat")
        self.assertEqual(rc, 1, out + err)
        self.assertIn("1 file(s) have the wrong name.", out)
        rc, out, err = self.run_tool("r", "set.par", "renamed.dat")
        self.assertEqual(rc, 0, out + err)
        self.assertNotIn("Computing Reed Solomon matrix.", out)
        self.assertFalse(os.path.exists(self.path("renamed.dat")))
        self.assert_contents(files)

    def test_memory_limit_splits_the_rebuild_into_passes(self):
        files = self.make_files([("big.bin", 3 * 1024 * 1024), ("small.bin", 1000)])
        self.make_set(files, [1])
        os.remove(self.path("big.bin"))
        rc, out, err = self.run_tool("r", "-m1", "set.par")
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(out.count("Wrote 1048576 bytes to disk\n"), 3, out)
        self.assert_contents(files)

    def test_zero_pivot_volumes_repair(self):
        # Inputs 0, 9 and 10 with volumes 1, 6 and 7 meet a zero pivot in
        # the elimination although the equations are solvable.
        names = [("f%02d" % i, 200 + 13 * i) for i in range(11)]
        files = self.make_files(names)
        self.make_set(files, [1, 6, 7])
        for name in ("f00", "f09", "f10"):
            os.remove(self.path(name))
        rc, out, err = self.run_tool("r", "set.par")
        self.assertEqual(rc, 0, out + err)
        self.assertNotIn("RS computation error.", err)
        self.assert_contents(files)

    def test_dependent_volumes_leave_no_created_file(self):
        # Bases 1 and 3 raised to the power 51 are both 1: volumes 1 and 52
        # give the same equation for inputs 0 and 2.
        files = self.make_files([("f0", 300), ("f1", 200), ("f2", 100)])
        self.make_set(files, [1, 52])
        os.remove(self.path("f0"))
        os.remove(self.path("f2"))
        before = self.snapshot()
        rc, out, err = self.run_tool("r", "set.par")
        self.assertEqual(rc, 6, out + err)
        self.assertIn("RS computation error.", err)
        self.assertEqual(self.snapshot(), before)

    def test_skip16k_generator_version(self):
        cases = [("0x03000101 ignores the 16 KiB hash", 0x03000101, True),
                 ("another version checks it", 0x03000100, False)]
        for what, version, found in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                files = self.make_files([("a.bin", 20000), ("b.bin", 100)])
                entries = [par1gen.Entry("a.bin", files["a.bin"], md5_16k=b"\x42" * 16),
                           par1gen.Entry("b.bin", files["b.bin"])]
                par1gen.write_set(self.dir, "set", entries, [1], generator_version=version)
                rc, out, err = self.run_tool("v", "set.par")
                if found:
                    self.assertEqual(rc, 0, out + err)
                    self.assertIn('Target: "a.bin" - found.', out)
                else:
                    self.assertEqual(rc, 1, out + err)
                    self.assertIn('File: "a.bin" - no data found.', out)

    def test_empty_protected_file(self):
        files = self.make_files([("a.bin", 3000), ("empty.dat", 0)])
        self.make_set(files, [1])
        rc, out, err = self.run_tool("v", "set.par")
        self.assertEqual(rc, 0, out + err)
        self.assertIn('Target: "empty.dat" - empty.', out)
        os.remove(self.path("empty.dat"))
        rc, out, err = self.run_tool("r", "set.par")
        self.assertEqual(rc, 0, out + err)
        self.assert_contents(files)

    def test_identical_files_one_missing_all_given_as_extras(self):
        same = hashed_payload(9, 4000)
        files = {"one.bin": same, "two.bin": same, "other.bin": hashed_payload(3, 100)}
        for name, data in files.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        self.make_set(files, [1])
        os.remove(self.path("two.bin"))
        extras = ["one.bin", "two.bin", "other.bin", "./one.bin", "set.par", "set.p01"]
        rc, out, err = self.run_tool("r", "set.par", *extras)
        self.assertEqual(rc, 0, out + err)
        self.assert_contents(files)

    def test_a_file_like_one_present_is_restored_from_it(self):
        """Two entries of the same contents: when one is missing or damaged,
        the one present serves it, without a recovery volume, also beside a
        file rebuilt from one."""
        same = hashed_payload(9, 4000)
        cases = [("missing, no volumes", "missing", [], [], None),
                 ("damaged, no volumes", "damaged", [], [], None),
                 ("missing, beside a file rebuilt", "missing", [1], ["other.bin"],
                  "1 recovery files will be used to repair.")]
        for what, harm, volumes, deleted, used in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                files = {"one.bin": same, "two.bin": same, "other.bin": hashed_payload(3, 100)}
                for name, data in files.items():
                    self.write(name, data)
                self.make_set(files, volumes)
                if harm == "missing":
                    os.remove(self.path("two.bin"))
                else:
                    self.write("two.bin", same[:1000] + b"x" + same[1001:])
                for name in deleted:
                    os.remove(self.path(name))
                rc, out, err = self.run_tool("v", "set.par")
                self.assertEqual(rc, 1, out + err)
                self.assertIn("Repair is possible.", out)
                if used:
                    self.assertIn(used, out)
                rc, out, err = self.run_tool("r", "set.par")
                self.assertEqual(rc, 0, out + err)
                self.assert_contents(files)

    def test_a_copy_beside_a_listed_file_of_enormous_size_finishes(self):
        """The list names an unprotected file of 2^62 bytes: a repair that
        only copies one file from its twin reads no further than that copy
        (it ran passes over the listed size, which never ended)."""
        same = hashed_payload(9, 4000)
        for name in ("one.bin", "two.bin"):
            self.write(name, same)
        entries = [par1gen.Entry("one.bin", same), par1gen.Entry("two.bin", same),
                   par1gen.Entry("huge.bin", b"", protected=False, size=1 << 62)]
        par1gen.write_set(self.dir, "set", entries, [])
        os.remove(self.path("two.bin"))
        rc, out, err = run_tool(["r", "set.par"], self.dir, timeout=30, encoding=self.ENCODING)
        self.assertEqual(rc, 0, out + err)
        self.assert_contents({"one.bin": same, "two.bin": same})

    def test_a_target_named_again_under_another_spelling_keeps_its_name(self):
        # The extra file is one.bin itself: taking it as the copy of the
        # missing two.bin would move it away from its own name.
        same = hashed_payload(9, 4000)
        files = {"one.bin": same, "two.bin": same, "other.bin": hashed_payload(3, 100)}
        spellings = [("dot component", os.path.join("DIR", ".", "one.bin")),
                     ("double slash", "DIR" + "//one.bin"),
                     ("hard link", os.path.join("DIR", "link.bin"))]
        for what, spelling in spellings:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                for name, data in files.items():
                    with open(self.path(name), "wb") as f:
                        f.write(data)
                self.make_set(files, [1])
                os.remove(self.path("two.bin"))
                if what == "hard link":
                    os.link(self.path("one.bin"), self.path("link.bin"))
                rc, out, err = self.run_tool("r", "-p", self.path("set.par"), spelling.replace("DIR", self.dir))
                self.assertEqual(rc, 0, out + err)
                self.assert_contents(files)

    def test_an_extra_file_named_twice_is_one_copy(self):
        # x.bin, named under two spellings, is the copy of one.bin only;
        # two.bin, with the same contents, is rebuilt from the volumes.
        same = hashed_payload(9, 4000)
        files = {"one.bin": same, "two.bin": same, "other.bin": hashed_payload(3, 100)}
        for name, data in files.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
        self.make_set(files, [1, 2])
        os.rename(self.path("one.bin"), self.path("x.bin"))
        os.remove(self.path("two.bin"))
        rc, out, err = self.run_tool("r", "set.par", self.path("x.bin"), self.dir + "/./x.bin")
        self.assertEqual(rc, 0, out + err)
        self.assert_contents(files)
        self.assertFalse(os.path.exists(self.path("x.bin")))

    def test_a_link_to_a_file_holding_its_data_is_replaced_by_that_file(self):
        # a.bin is found through a link to b.bin, which holds a.bin's data,
        # and x.bin is a copy of b.bin. Once b.bin is moved aside the link
        # would lead to whatever is put under b.bin: it was once taken as
        # complete all the same (and the only copy of a.bin's data purged),
        # then the repair failed. The link goes with the file it led to: that
        # file comes back as a.bin, x.bin as b.bin.
        for purge in ([], ["-p"]):
            with self.subTest(purge=purge):
                self.setUp()
                files = self.make_files([("a.bin", 3000), ("b.bin", 2000)])
                self.make_set(files, [1])
                self.write("x.bin", files["b.bin"])
                self.write("b.bin", files["a.bin"])
                os.remove(self.path("a.bin"))
                os.symlink("b.bin", self.path("a.bin"))
                rc, out, err = self.run_tool("r", *purge, "set.par", "x.bin")
                self.assertEqual(rc, 0, out + err)
                self.assertIn("Repair complete.", out)
                for name, data in files.items():
                    self.assertFalse(os.path.islink(self.path(name)), name)
                    self.assertEqual(self.read(name), data, name)
                if not purge:
                    rc, out, err = self.run_tool("v", "set.par")
                    self.assertEqual(rc, 0, out + err)

    def test_a_link_through_a_damaged_link_stops_the_repair_unchanged(self):
        # a.bin and c.bin hold the same data; b.bin is now a link to c.bin and
        # a.bin a link to b.bin. Once the damaged link b.bin is moved aside
        # a.bin leads nowhere, and a whole file is never copied, only
        # renamed: the repair fails and puts every name back as it was.
        data = hashed_payload(1, 3000)
        files = {"a.bin": data, "b.bin": hashed_payload(2, 2000), "c.bin": data}
        for name, content in files.items():
            self.write(name, content)
        self.make_set(files, [1])
        for link, destination in (("b.bin", "c.bin"), ("a.bin", "b.bin")):
            os.remove(self.path(link))
            os.symlink(destination, self.path(link))
        before = self.snapshot()
        rc, out, err = self.run_tool("r", "set.par")
        self.assertEqual(rc, 5, out + err)
        self.assertIn("The repair was undone: every file is as it was before.", out + err)
        self.assertEqual(self.snapshot(), before)

    def test_a_relative_link_moved_into_place_is_not_complete(self):
        # The copy of b.bin found in another directory is a relative link:
        # renamed into place it leads to another file, so b.bin is not
        # restored and the recovery files stay.
        files = self.make_files([("a.bin", 3000), ("b.bin", 2000)])
        self.make_set(files, [1])
        os.remove(self.path("b.bin"))
        other = os.path.join(self.top, "other")
        os.mkdir(other)
        with open(os.path.join(other, "y.bin"), "wb") as f:
            f.write(files["b.bin"])
        os.symlink("y.bin", os.path.join(other, "x.bin"))
        with open(self.path("y.bin"), "wb") as f:
            f.write(b"unrelated")
        rc, out, err = self.run_tool("r", "-p", "-B", self.top, self.path("set.par"),
                                     os.path.join(other, "x.bin"))
        self.assertEqual(rc, 5, out + err)
        self.assertIn('Target: "b.bin" - no longer leads to the file that was verified.', err)
        self.assertTrue(os.path.exists(self.path("set.par")))
        self.assertTrue(os.path.exists(self.path("set.p01")))

    def test_a_failed_creation_leaves_no_created_file(self):
        # Two entries share the name a.bin: the second cannot be created, and
        # the first, created empty, must not be left in place.
        files = {"a.bin": hashed_payload(1, 3000), "b.bin": hashed_payload(2, 2000)}
        with open(self.path("b.bin"), "wb") as f:
            f.write(files["b.bin"])
        entries = [par1gen.Entry("a.bin", files["a.bin"]), par1gen.Entry("a.bin", hashed_payload(3, 1000)),
                   par1gen.Entry("b.bin", files["b.bin"])]
        par1gen.write_set(self.dir, "set", entries, [1, 2])
        before = self.snapshot()
        rc, out, err = self.run_tool("r", "set.par")
        self.assertEqual(rc, 6, out + err)
        self.assertIn("File already exists.", err)
        self.assertEqual(self.snapshot(), before)

    def test_a_backup_never_takes_the_name_of_a_file_of_the_set(self):
        # a.bin is damaged and a.bin.1, a file of the set, is missing: the
        # backup of a.bin goes to a.bin.2, and both files are rebuilt.
        files = self.make_files([("a.bin", 3000), ("a.bin.1", 2000), ("c.bin", 500)])
        self.make_set(files, [1, 2])
        os.remove(self.path("a.bin.1"))
        damaged = bytearray(files["a.bin"])
        damaged[100] ^= 1
        with open(self.path("a.bin"), "wb") as f:
            f.write(damaged)
        rc, out, err = self.run_tool("r", "set.par")
        self.assertEqual(rc, 0, out + err)
        self.assert_contents(files)
        with open(self.path("a.bin.2"), "rb") as f:
            self.assertEqual(f.read(), bytes(damaged))

    def test_target_that_is_not_a_regular_file_is_left_alone(self):
        for kind in ("directory", "fifo", "link to a directory outside", "dangling link outside"):
            with self.subTest(kind):
                self.tearDown()
                self.setUp()
                files = self.make_files([("a.bin", 3000), ("b.bin", 2000)])
                self.make_set(files, [1])
                os.remove(self.path("b.bin"))
                outside = os.path.join(self.top, "outside")
                if kind == "directory":
                    os.mkdir(self.path("b.bin"))
                elif kind == "fifo":
                    os.mkfifo(self.path("b.bin"))
                elif kind == "link to a directory outside":
                    os.mkdir(outside)
                    os.symlink(outside, self.path("b.bin"))
                else:
                    os.symlink(outside, self.path("b.bin"))
                before = self.snapshot()
                rc, out, err = self.run_tool("r", "set.par", "b.bin")
                self.assertEqual(rc, 6, out + err)
                if kind == "dangling link outside":
                    self.assertIn('Cannot restore "b.bin"', err)
                else:
                    self.assertIn('Target: "b.bin" - is not a regular file.', err)
                self.assertEqual(self.snapshot(), before)
                if kind == "dangling link outside":
                    self.assertFalse(os.path.lexists(outside))


class Purge(Par1Case):
    def test_purge_keeps_rejected_file_and_removes_set(self):
        files = self.make_files([("a.bin", 3000), ("b.bin", 2000)])
        self.make_set(files, [1], base="x")
        with open(self.path("x.p12"), "wb") as f:
            f.write(b"not a recovery file at all" * 10)
        os.remove(self.path("a.bin"))
        rc, out, err = self.run_tool("r", "-p", "x.par")
        self.assertEqual(rc, 0, out + err)
        self.assert_contents(files)
        self.assertTrue(os.path.exists(self.path("x.p12")))
        self.assertFalse(os.path.exists(self.path("x.par")))
        self.assertFalse(os.path.exists(self.path("x.p01")))

    def test_purge_keeps_a_backup_that_became_a_target(self):
        # a.bin holds b.bin's data: it is moved aside, then renamed into
        # place as b.bin; the purge must not delete it.
        files = self.make_files([("a.bin", 3000), ("b.bin", 2000)])
        self.make_set(files, [1])
        os.remove(self.path("b.bin"))
        with open(self.path("a.bin"), "wb") as f:
            f.write(files["b.bin"])
        rc, out, err = self.run_tool("r", "-p", "set.par")
        self.assertEqual(rc, 0, out + err)
        self.assert_contents(files)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.bin", "b.bin"])

    def test_no_file_list_is_missing_critical_data(self):
        with open(self.path("set.par"), "wb") as f:
            f.write(b"PAR\0\0\0\0\0" + b"\0" * 200)
        with open(self.path("a.bin"), "wb") as f:
            f.write(b"data")
        before = self.snapshot()
        rc, out, err = self.run_tool("r", "-p", "set.par")
        self.assertEqual(rc, 4, out + err)
        self.assertIn("No file list could be loaded from the recovery files.", err)
        self.assertEqual(self.snapshot(), before)

    def test_upper_case_names_beside_a_foreign_p03(self):
        files = self.make_files([("a.bin", 3000), ("b.bin", 2000)])
        self.make_set(files, [1], upper=True)
        with open(self.path("set.p03"), "wb") as f:
            f.write(b"something else")
        os.remove(self.path("b.bin"))
        rc, out, err = self.run_tool("r", "-p", "set.PAR")
        self.assertEqual(rc, 0, out + err)
        self.assertIn('Loading "set.P01".', out)
        self.assertIn('Loading "set.p03".', out)
        self.assert_contents(files)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.bin", "b.bin", "set.p03"])


class OneFileUnderSeveralNames(Par1Case):
    """Two names of the set that are one file on disk (a link to a file of
    the set, hard links) are repaired once: every name reads the rebuilt
    file, a link stays a link, the damaged original is kept once, and verify
    then finds every file correct."""

    def test_repair_rebuilds_the_file_once(self):
        data, other = hashed_payload(1, 3000), hashed_payload(2, 2000)
        cases = [("a link to a file of the set, the file damaged", ["a.bin", "h.bin"],
                  lambda: os.symlink("a.bin", self.path("h.bin")), "damage", ["a.bin.1"]),
                 ("hard links, the file damaged", ["a.bin", "h.bin"],
                  lambda: os.link(self.path("a.bin"), self.path("h.bin")), "damage", ["a.bin.1", "h.bin.1"]),
                 ("hard links, the file missing under both names", ["a.bin", "h.bin"],
                  lambda: os.link(self.path("a.bin"), self.path("h.bin")), "remove", [])]
        for what, stored, link, damage, backups in cases:
            with self.subTest(what):
                self.setUp()
                self.write("a.bin", data)
                self.write("b.bin", other)
                link()
                entries = [par1gen.Entry(name, data) for name in stored] + [par1gen.Entry("b.bin", other)]
                par1gen.write_set(self.dir, "set", entries, [1, 2, 3])
                names = stored
                links = [name for name in names if os.path.islink(self.path(name))]
                damaged = bytearray(data)
                damaged[100] ^= 0xFF
                if damage == "remove":
                    for name in names:
                        os.remove(self.path(name))
                else:
                    self.write("a.bin", bytes(damaged))
                rc, out, err = self.run_tool("r", "set.par")
                self.assertEqual(rc, 0, out + err)
                self.assertIn("Repair complete.", out)
                for name in names:
                    self.assertEqual(self.read(name), data, name)
                self.assertEqual([name for name in names if os.path.islink(self.path(name))], links)
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.endswith(".1")), backups)
                # Kept once: every backup is the one damaged file.
                self.assertLessEqual(len({os.lstat(self.path(n)).st_ino for n in backups}), 1)
                for name in backups:
                    self.assertEqual(self.read(name), bytes(damaged))
                rc, out, err = self.run_tool("v", "set.par")
                self.assertEqual(rc, 0, out + err)
                self.assertIn("All files are correct, repair is not required.", out)


if __name__ == "__main__":
    unittest.main()
