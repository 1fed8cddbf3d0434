"""PAR 2.0 repair safety through the real binary: a directory link that leads
out of the base, backup names that are the set's own target names, and the
clean-up of created files when a later creation fails."""
import hashlib
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest

from e2e_support import BINARY, VerifyCase, can_mount_tmpfs


class SafetyCase(VerifyCase):
    def repair(self, *args, check=None):
        return self.run_tool("r", *args, check=check)

    def tree(self, top):
        """name -> content of every file below top (links not followed)."""
        state = {}
        for root, dirs, files in os.walk(top):
            for name in files + dirs:
                full = os.path.join(root, name)
                rel = os.path.relpath(full, top)
                if os.path.islink(full):
                    state[rel] = "link:" + os.readlink(full)
                elif os.path.isfile(full):
                    with open(full, "rb") as f:
                        state[rel] = f.read()
                else:
                    state[rel] = "dir"
        return state


class LinkedDirectoryOutsideTheBase(SafetyCase):
    """base/sub is a link to a directory outside the base: the stored name
    "sub/x" must not lead the repair to create, rename or write there."""

    def setUp(self):
        super().setUp()
        self.contents = self.make_files({os.path.join("base", "sub", "x"): 5000,
                                         os.path.join("base", "y"): 3000})
        self.run_tool("c", "-q", "-s1024", "-c10", "base/t.par2", "base/sub/x", "base/y", check=0)
        os.rename(self.path("base", "sub"), self.path("elsewhere"))
        os.symlink(self.path("elsewhere"), self.path("base", "sub"))

    def test_missing_file_behind_the_link(self):
        os.remove(self.path("elsewhere", "x"))
        before = self.tree(self.path("elsewhere"))
        rc, out, err = self.repair("-B", "base", "base/t.par2")
        self.assertEqual(self.tree(self.path("elsewhere")), before, out + err)
        self.assertEqual(rc, 6, out + err)

    def test_damaged_file_behind_the_link(self):
        data = bytearray(self.read(os.path.join("elsewhere", "x")))
        data[100] ^= 1
        self.write(os.path.join("elsewhere", "x"), bytes(data))
        before = self.tree(self.path("elsewhere"))
        rc, out, err = self.repair("-B", "base", "base/t.par2")
        self.assertEqual(self.tree(self.path("elsewhere")), before, out + err)
        self.assertEqual(rc, 6, out + err)

    def test_copy_behind_the_link_is_not_moved(self):
        # A complete copy of "y" reached through the link is read, never
        # renamed into the base: "y" is rebuilt from its blocks instead.
        os.rename(self.path("base", "y"), self.path("elsewhere", "copy"))
        before = self.tree(self.path("elsewhere"))
        self.repair("-B", "base", "base/t.par2", "base/sub/copy", check=0)
        self.assertEqual(self.tree(self.path("elsewhere")), before)
        self.assertEqual(self.read(os.path.join("base", "y")), self.contents[os.path.join("base", "y")])

    def test_link_inside_the_base_is_followed(self):
        # A link to a directory below the base stays usable.
        os.remove(self.path("base", "sub"))
        os.rename(self.path("elsewhere"), self.path("base", "real"))
        os.symlink("real", self.path("base", "sub"))
        os.remove(self.path("base", "real", "x"))
        self.repair("-B", "base", "base/t.par2", check=0)
        self.assertEqual(self.read(os.path.join("base", "real", "x")),
                         self.contents[os.path.join("base", "sub", "x")])


class BackupNamesOfTheSet(SafetyCase):
    def test_backup_never_takes_a_target_name_of_the_set(self):
        # "b" is damaged and "b.1", a file of the same set, is missing: the
        # backup of "b" must not take the name "b.1".
        contents = self.make_files({"b": 4000, "b.1": 3000})
        self.make_set(["b", "b.1"], recovery=10)
        damaged = bytearray(self.read("b"))
        damaged[10] ^= 0xFF
        self.write("b", bytes(damaged))
        os.remove(self.path("b.1"))
        rc, out, err = self.repair("t.par2")
        self.assertEqual(rc, 0, out + err)
        for name, data in contents.items():
            self.assertEqual(self.read(name), data, name)
        self.assertEqual(self.read("b.2"), bytes(damaged))


class CreationFailure(SafetyCase):
    def test_files_created_before_a_failed_creation_are_removed(self):
        # "d/c" cannot be created because "d" is a regular file of the user.
        names = {"a%d" % i: 2000 + i for i in range(6)}
        names[os.path.join("d", "c")] = 1500
        self.make_files(names)
        self.make_set(sorted(names), recovery=20)
        for name in names:
            os.remove(self.path(name))
        os.rmdir(self.path("d"))
        self.write("d", b"user data")
        rc, out, err = self.repair("t.par2")
        self.assertEqual(rc, 6, out + err)
        self.assertEqual(self.read("d"), b"user data")
        left = [n for n in names if os.path.exists(self.path(n))]
        self.assertEqual(left, [], out + err)


class LinkAtATargetName(SafetyCase):
    def test_link_whose_destination_the_repair_moves(self):
        # "a.bin" is a link to "b.bin", which holds the contents of a.bin:
        # a.bin reads as complete, b.bin as damaged. Moving b.bin aside and
        # rebuilding it changes what a.bin shows; success must not be claimed
        # (nor the only copy of a.bin's contents purged) unless both are right.
        contents = self.make_files({"a.bin": 4000, "b.bin": 3000})
        self.make_set(["a.bin", "b.bin"], recovery=10)
        os.replace(self.path("a.bin"), self.path("b.bin"))
        os.symlink("b.bin", self.path("a.bin"))
        rc, out, err = self.repair("-p", "t.par2")
        kept = [hashlib.md5(self.read(n)).hexdigest() for n in os.listdir(self.dir)
                if os.path.isfile(self.path(n)) and not os.path.islink(self.path(n))]
        self.assertIn(hashlib.md5(contents["a.bin"]).hexdigest(), kept, out + err)
        if rc == 0:
            for name, data in contents.items():
                self.assertTrue(self.read(name) == data, name + "\n" + out + err)


    def test_copy_that_is_a_relative_link_is_not_moved(self):
        # Renamed into place, "sub/link" -> "data" would point at a missing
        # "data": its contents serve the rebuild instead.
        contents = self.make_files({"a.bin": 4000, "b.bin": 3000})
        self.make_set(["a.bin", "b.bin"], recovery=10)
        os.mkdir(self.path("sub"))
        os.replace(self.path("a.bin"), self.path("sub", "data"))
        os.symlink("data", self.path("sub", "link"))
        self.repair("t.par2", "sub/link", check=0)
        self.assertFalse(os.path.islink(self.path("a.bin")))
        self.assertTrue(self.read("a.bin") == contents["a.bin"])
        self.assertTrue(os.path.islink(self.path("sub", "link")))
        self.assertTrue(self.read(os.path.join("sub", "data")) == contents["a.bin"])

class FileSizeLimit(SafetyCase):
    """A repair that fails after it moved or renamed files puts every file
    back: created targets and directories removed, backups and copies renamed
    back, so that the next run starts from the files as they were. Here
    sub/big.bin cannot be created at its size under a file size limit."""

    def run_limited(self, *args):
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (16 * 1024, 16 * 1024))

        proc = subprocess.run([BINARY, "r"] + list(args), cwd=self.dir, capture_output=True, timeout=300,
                              preexec_fn=limit)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def test_a_target_that_cannot_get_its_size_undoes_the_repair(self):
        def damage_a():
            data = bytearray(self.read("a.bin"))
            data[100] ^= 0xFF
            self.write("a.bin", bytes(data))
            return []

        def exchange_a_and_b():
            os.rename(self.path("a.bin"), self.path("x"))
            os.rename(self.path("b.bin"), self.path("a.bin"))
            os.rename(self.path("x"), self.path("b.bin"))
            return []

        def misname_b():
            os.rename(self.path("b.bin"), self.path("b.moved"))
            return ["b.moved"]

        cases = [("damaged file", damage_a), ("exchanged contents", exchange_a_and_b),
                 ("misnamed copy", misname_b)]
        for label, damage in cases:
            with self.subTest(label):
                contents = self.make_files({"a.bin": 3000, "b.bin": 5000,
                                            os.path.join("sub", "big.bin"): 60000})
                self.make_set(["a.bin", "b.bin", "sub/big.bin"], recovery=70)
                extra = damage()
                shutil.rmtree(self.path("sub"))
                before = self.tree(self.dir)
                rc, out, err = self.run_limited("t.par2", *extra)
                self.assertEqual(rc, 6, out + err)
                self.assertIn("Could not set end of file of ", err)
                self.assertEqual(self.tree(self.dir), before, out + err)

                # Without the limit the same command repairs.
                self.repair("t.par2", *extra, check=0)
                for name, data in contents.items():
                    self.assertEqual(self.read(name), data, name)
                for name in os.listdir(self.dir):
                    if os.path.isdir(self.path(name)):
                        shutil.rmtree(self.path(name))
                    else:
                        os.remove(self.path(name))


class BackupsOfAnUnfinishedRepair(SafetyCase):
    """A repair stopped after it moved a damaged file aside leaves the
    original only under its backup name: verify and repair scan it as if it
    had been named, so that the same command completes the repair."""

    def test_backup_is_scanned_without_being_named(self):
        def partly_rebuilt(name):
            self.write(name, bytes(len(self.contents["b.bin"])))

        cases = [("missing", os.remove), ("damaged", partly_rebuilt)]
        for state, leave in cases:
            with self.subTest(state):
                self.contents = self.make_files({"a.bin": 4000, "b.bin": 20 * 1024})
                self.make_set(["a.bin", "b.bin"], recovery=3)
                damaged = bytearray(self.read("b.bin"))
                damaged[5000] ^= 0xFF
                self.write("b.bin.1", bytes(damaged))
                leave(self.path("b.bin"))
                rc, out, err = self.run_tool("v", "t.par2", check=1)
                self.assertLine(out, 'File: "b.bin.1" - found 19 of 20 data blocks from "b.bin".')
                rc, out, err = self.repair("t.par2", check=0)
                for name, data in self.contents.items():
                    self.assertEqual(self.read(name), data, name)
                self.assertEqual(self.read("b.bin.1"), bytes(damaged))
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))

    def test_backups_of_complete_files_are_not_scanned(self):
        self.make_files({"a.bin": 4000})
        self.make_set(["a.bin"], recovery=3)
        self.write("a.bin.1", b"an old backup")
        rc, out, err = self.run_tool("v", "t.par2", check=0)
        self.assertNotIn("a.bin.1", out)


@unittest.skipUnless(can_mount_tmpfs(), "needs a private tmpfs mount (unshare)")
class FullDisk(unittest.TestCase):
    """The disk fills up while a repair writes: the repair fails and every
    file is as it was before, under its own name."""

    SCRIPT = r"""
set -e
mount -t tmpfs -o size=512k tmpfs "$1"; cd "$1"; bin="$2"
head -c 100000 /dev/urandom > a.bin; head -c 100000 /dev/urandom > b.bin
"$bin" c -q -s4096 -c30 t a.bin b.bin > /dev/null
printf 'XXXX' | dd of=a.bin bs=1 seek=5000 conv=notrunc 2>/dev/null
rm b.bin
md5sum a.bin > before
head -c 2000000 /dev/zero > filler 2>/dev/null || true
truncate -s -$(($3 * 4096)) filler
set +e; "$bin" r t.par2; echo "exit=$?"; ls -A; md5sum -c --quiet before && echo "a.bin kept"
"""

    def test_a_full_disk_undoes_the_repair(self):
        tmp = tempfile.mkdtemp(prefix="par2-full-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        for free_pages in (2, 20):
            with self.subTest(free_pages=free_pages):
                proc = subprocess.run(["unshare", "-rm", "sh", "-c", self.SCRIPT, "sh", tmp, BINARY,
                                       str(free_pages)], capture_output=True, timeout=120)
                out, err = proc.stdout.decode(), proc.stderr.decode()
                code, left = out.rsplit("exit=", 1)[1].split("\n", 1)
                self.assertEqual(int(code), 6, out + err)
                names = sorted(left.split("\n")[:-2])
                self.assertEqual(names, ["a.bin", "before", "filler"] + sorted(
                    n for n in names if n.startswith("t.") and n.endswith(".par2")), out + err)
                self.assertIn("a.bin kept", left, out + err)


if __name__ == "__main__":
    unittest.main()
