"""File names through the real binary: which files are the recovery files of
a set, names that reach a file through links, stored names and what they
target on this system, and the recursive search through linked directories."""
import os
import shutil
import unittest

from e2e_support import VerifyCase, pp, result_lines, run_tool


class RecoveryFilesHoldPackets(VerifyCase):
    """Only a file that held packets of the set is one of its recovery files:
    a data file named like a volume of the set is data."""

    def setUp(self):
        super().setUp()
        self.contents = self.make_files({"bar.vol9+9.par2": 1500, "plain.dat": 3000})
        self.run_tool("c", "-s1024", "-c2", "bar", "bar.vol9+9.par2", "plain.dat", check=0)
        self.volumes = ["bar.par2", "bar.vol0+1.par2", "bar.vol1+1.par2"]

    def test_verify_takes_it_as_data(self):
        rc, out, err = self.verify("bar.par2", check=0)
        self.assertLine(out, 'Target: "bar.vol9+9.par2" - found.')
        self.assertLine(out, "All files are correct, repair is not required.")
        self.assertNotIn("recovery files", err)

    def test_repair_rebuilds_it_and_purge_keeps_it(self):
        damaged = bytearray(self.contents["bar.vol9+9.par2"])
        damaged[100] ^= 0xFF
        self.write("bar.vol9+9.par2", bytes(damaged))
        rc, out, err = self.run_tool("r", "-p", "bar.par2", check=0)
        self.assertLine(out, "Repair complete.")
        self.assertNotIn("recovery files", err)
        self.assert_contents(self.contents)
        for name in self.volumes:
            self.assertLine(out, 'Remove "%s".' % name)
        self.assertNoLine(out, r'^Remove "bar\.vol9\+9\.par2"\.$')
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(self.contents))


class NamesThroughLinks(VerifyCase):
    """A name with ".." after a linked directory reaches the file the system
    reaches: the parent of the directory the link leads to."""

    def setUp(self):
        super().setUp()
        self.contents = self.make_files({"dir/sub/f": 3000})
        os.mkdir(self.path("dir/sub/deep"))
        os.symlink("sub/deep", self.path("dir/link"))

    def test_create_protects_the_file_the_system_opens(self):
        cases = [("absolute name", self.path("dir/link/../f")),
                 ("relative name", "dir/link/../f"),
                 ("a file where the name folds by text", "dir/link/../f")]
        for what, name in cases:
            with self.subTest(what):
                for entry in os.listdir(self.dir):
                    if entry.endswith(".par2"):
                        os.remove(self.path(entry))
                if what.startswith("a file where"):
                    self.write("dir/f", b"not the file named")
                rc, out, err = self.run_tool("c", "-s1024", "-c1", "t.par2", name, check=0)
                self.assertLine(out, "Opening: dir/sub/f")
                self.assertNotIn("Ignoring", out)
                rc, out, _ = self.verify("t.par2", check=0)
                self.assertLine(out, 'Target: "dir/sub/f" - found.')


class StoredNames(VerifyCase):
    """What a stored name targets on this system."""

    def test_current_directory_components_read_as_nothing(self):
        contents = self.make_files({"a/b.bin": 3000, "c.bin": 2000})
        parfiles = [self.path(n) for n in self.make_set(["a/b.bin", "c.bin"], recovery=3)]
        pp.rename_in_set(parfiles, b"a/b.bin", b"./a/./b.bin/.")
        rc, out, err = self.verify("t.par2", check=0)
        self.assertLine(out, 'Target: "a/b.bin" - found.')
        self.assertEqual(err, "")
        os.remove(self.path("a/b.bin"))
        rc, out, err = self.run_tool("r", "t.par2", check=0)
        self.assertLine(out, "Repair complete.")
        self.assertEqual(err, "")
        self.assert_contents(contents)
        self.assertEqual(sorted(os.listdir(self.path("a"))), ["b.bin"])

    def test_a_colon_is_an_ordinary_character(self):
        contents = self.make_files({"notes:2024.txt": 3000, "other.txt": 1000})
        rc, out, err = self.run_tool("c", "-qq", "-s1024", "-c3", "t.par2", *contents, check=0)
        self.assertEqual(out + err, "")
        rc, out, err = self.verify("t.par2", check=0)
        self.assertLine(out, 'Target: "notes:2024.txt" - found.')
        self.assertEqual(err, "")
        os.remove(self.path("notes:2024.txt"))
        rc, out, err = self.run_tool("r", "t.par2", check=0)
        self.assertLine(out, 'Target: "notes:2024.txt" - missing.')
        self.assertLine(out, "Repair complete.")
        self.assert_contents(contents)
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if not n.endswith(".par2")), sorted(contents))

    def test_a_backslash_names_the_file_of_the_exact_name_when_there_is_one(self):
        contents = self.make_files({"back\\slash.txt": 2000, "other.txt": 1000})
        self.run_tool("c", "-qq", "-s1024", "-c2", "t.par2", *contents, check=0)
        rc, out, err = self.verify("t.par2", check=0)
        self.assertLine(out, 'Target: "back\\slash.txt" - found.')
        self.assertEqual(err, "")
        damaged = bytearray(contents["back\\slash.txt"])
        damaged[10] ^= 1
        self.write("back\\slash.txt", bytes(damaged))
        rc, out, err = self.run_tool("r", "t.par2", check=0)
        self.assertLine(out, "Repair complete.")
        self.assert_contents(contents)
        self.assertFalse(os.path.exists(self.path("back")))

    def test_a_backslash_of_a_set_made_elsewhere_separates_directories(self):
        contents = self.make_files({"dir/file.txt": 2000})
        parfiles = [self.path(n) for n in self.make_set(["dir/file.txt"], recovery=2)]
        pp.rename_in_set(parfiles, b"dir/file.txt", b"dir\\file.txt")
        rc, out, err = self.verify("t.par2", check=0)
        self.assertLine(out, 'Target: "dir/file.txt" - found.')
        self.assertIn("Windows-style slash", err)


class RecursiveSearchThroughLinks(VerifyCase):
    """-R follows linked directories; only a loop stops it, so a directory
    reached under several names is stored under each, its real path among
    them, whatever the order of the listing."""

    def test_every_name_of_a_linked_directory_is_stored(self):
        contents = self.make_files({"d/real/a.dat": 3000, "d/real/inner/b.dat": 2000})
        for link in ("alias", "zlink"):
            os.symlink("real", self.path("d", link))
        os.symlink("..", self.path("d/real/inner/up"))  # a loop
        rc, out, err = self.run_tool("c", "-s1024", "-c5", "-R", "t.par2", "d", check=0)
        opened = sorted(l[len("Opening: "):] for l in result_lines(out) if l.startswith("Opening: "))
        self.assertEqual(opened, ["d/%s/%s" % (name, f) for name in ("alias", "real", "zlink")
                                  for f in ("a.dat", "inner/b.dat")])
        for link in ("alias", "zlink"):
            os.remove(self.path("d", link))
        rc, out, err = self.verify("t.par2")
        for name in contents:
            self.assertLine(out, 'Target: "%s" - found.' % name)
        self.assertLine(out, "2 file(s) are ok.")
        self.assertLine(out, "4 file(s) are missing.")

    def make_multiplying_tree(self, levels, bottom):
        """Levels l0 .. l<levels> below "tree", each level but the last with
        two links to the next: 2^levels paths lead to the last level, which
        holds the file f of the given content when it is not None."""
        for level in range(levels + 1):
            os.makedirs(self.path("tree", "l%d" % level))
        for level in range(levels):
            for link in ("a", "b"):
                os.symlink("../l%d" % (level + 1), self.path("tree", "l%d" % level, link))
        if bottom is not None:
            self.write("tree/l%d/f" % levels, bottom)

    def test_a_tree_whose_paths_multiply_ends_quickly(self):
        # A create can take at most 32768 files: the search stops past that,
        # with the message a tree of that many real files gets; a tree in
        # which it finds no file that is not empty is not walked path by path.
        first = "/".join(["tree/l0"] + ["a"] * 30 + ["f"])
        cases = [("2^20 paths to a file", 20, b"data",
                  [], ["Block count (2000) cannot be smaller than the number of files(32769). "]),
                 ("2^30 paths to an empty file", 30, b"",
                  ["Skipping 0 byte file: " + self.path(first)], ["You must specify a list of files when creating."]),
                 ("2^30 paths to nothing", 30, None,
                  ["Ignoring non-existent source file: " + self.path("tree/l0")],
                  ["You must specify a list of files when creating."])]
        for what, levels, bottom, out_lines, err_lines in cases:
            with self.subTest(what):
                shutil.rmtree(self.path("tree"), ignore_errors=True)
                self.make_multiplying_tree(levels, bottom)
                rc, out, err = run_tool(["c", "-R", "t.par2", "tree/l0"], self.dir, timeout=120)
                self.assertEqual(rc, 3, out + err)
                self.assertEqual(result_lines(out), out_lines)
                self.assertEqual(result_lines(err), err_lines)
                self.assertEqual(self.recovery_files(), [])


class OneFileUnderSeveralNames(VerifyCase):
    """A file stored under several names that are one file on disk (a
    directory reached through links, hard links, a link to the file) is
    repaired once: every name reads the rebuilt file, links stay links, the
    damaged original is kept once, and verify then finds every file correct."""

    def linked_directory(self, *links):
        contents = self.make_files({"d/real/a.dat": 3000, "d/real/b.dat": 2000})
        for link in links:
            os.symlink("real", self.path("d", link))
        self.run_tool("c", "-qq", "-s1024", "-c10", "-R", "t.par2", "d", check=0)
        return contents["d/real/a.dat"], ["d/real/a.dat"] + ["d/%s/a.dat" % link for link in links]

    def linked_file(self, make_link):
        contents = self.make_files({"a.dat": 3000, "b.dat": 2000})
        make_link(self.path("a.dat"), self.path("h.dat"))
        self.run_tool("c", "-qq", "-s1024", "-c8", "t.par2", "a.dat", "h.dat", "b.dat", check=0)
        return contents["a.dat"], ["a.dat", "h.dat"]

    def backups(self):
        """The entries named like a backup, with the inode of each."""
        found = {}
        for base, dirs, names in os.walk(self.dir):
            for name in names:
                if name.endswith(".1"):
                    full = os.path.join(base, name)
                    found[os.path.relpath(full, self.dir)] = os.lstat(full).st_ino
        return found

    def test_repair_rebuilds_the_file_once(self):
        hard = lambda: self.linked_file(os.link)  # noqa: E731
        symbolic = lambda: self.linked_file(lambda to, name: os.symlink("a.dat", name))  # noqa: E731
        cases = [("a directory linked once, the file damaged", lambda: self.linked_directory("alias"), "damage", [],
                  ["d/real/a.dat.1"]),
                 ("a directory linked once, the file missing", lambda: self.linked_directory("alias"), "remove", [],
                  []),
                 ("a directory linked twice, the file damaged", lambda: self.linked_directory("alias", "zlink"),
                  "damage", [], ["d/real/a.dat.1"]),
                 ("a directory linked twice, the file missing", lambda: self.linked_directory("alias", "zlink"),
                  "remove", [], []),
                 ("a directory linked twice, the file damaged, backups purged",
                  lambda: self.linked_directory("alias", "zlink"), "damage", ["-p"], []),
                 ("hard links given by hand, the file damaged", hard, "damage", [], ["a.dat.1", "h.dat.1"]),
                 ("hard links given by hand, the file missing", hard, "remove", [], []),
                 ("a link to the file given by hand, the file damaged", symbolic, "damage", [], ["a.dat.1"])]
        for what, make, damage, options, backups in cases:
            with self.subTest(what):
                self.setUp()
                original, names = make()
                links = [name for name in names if os.path.islink(self.path(name))]
                damaged = bytearray(original)
                damaged[100] ^= 0xFF
                for name in names:
                    if damage == "remove" and os.path.lexists(self.path(name)) and name not in links:
                        os.remove(self.path(name))
                if damage == "damage":
                    self.write(names[0], bytes(damaged))
                rc, out, err = self.run_tool("r", *options, "t.par2")
                self.assertEqual((rc, err), (0, ""), out)
                self.assertLine(out, "Repair complete.")
                for name in names:
                    self.assertEqual(self.read(name), original, name)
                self.assertEqual([name for name in names if os.path.islink(self.path(name))], links)
                self.assertEqual(sorted(self.backups()), backups)
                # Kept once: every backup is the one damaged file.
                self.assertLessEqual(len(set(self.backups().values())), 1)
                for name in backups:
                    self.assertEqual(self.read(name), bytes(damaged))
                if options:
                    self.assertEqual(result_lines(out).count('Remove "a.dat.1".'), 1)
                    self.assertEqual(self.recovery_files(), [])
                    continue
                rc, out, err = self.verify("t.par2", check=0)
                self.assertLine(out, "All files are correct, repair is not required.")

    def test_one_entry_the_set_needs_two_files_in_is_left_alone(self):
        # Made while alias was a folder of its own; now a link to real, so
        # one entry would have to hold both files.
        self.make_files({"d/alias/a.dat": 3000, "d/real/a.dat": 3000})
        self.run_tool("c", "-qq", "-s1024", "-c8", "-R", "t.par2", "d", check=0)
        shutil.rmtree(self.path("d/alias"))
        os.symlink("real", self.path("d/alias"))
        before = self.snapshot()
        rc, out, err = self.run_tool("r", "t.par2")
        self.assertEqual(rc, 6, out + err)
        self.assertEqual(result_lines(err), ["Target files %s and %s are one file on disk, but the set holds different "
                                             "data for them." % (self.path("d/alias/a.dat"), self.path("d/real/a.dat"))])
        self.assertNotIn("Repair complete.", out)
        self.assertEqual(self.snapshot(), before)


if __name__ == "__main__":
    unittest.main()
