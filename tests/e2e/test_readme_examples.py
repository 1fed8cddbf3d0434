"""The command lines of the README's "Everyday use", run as written by a shell
on a copy of a real tree of files (a few hundred files of /usr/include, in
sub-directories): create from the folder above the data, verify, repair
after damage and a moved file, a folder of more than 2000 files, and a set
created again."""
import os
import re
import shutil
import subprocess
import unittest

from e2e_support import BINARY, SOURCE_DIR, ToolCase, result_lines, snapshot

REAL_TREES = ("/usr/include", "/usr/share/doc")
FOLDER = "photos"


def readme_examples():
    """Every code block of "Everyday use", as lists of command lines."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        section = f.read().split("## Everyday use\n", 1)[1].split("\n## ", 1)[0]
    blocks, current = [], []
    for line in section.split("\n"):
        if line.startswith("    "):
            current.append(line.strip())
        elif current and line.strip() == "":
            blocks.append(current)
            current = []
    return blocks + ([current] if current else [])


def copy_real_tree(dest, count, max_size, per_folder):
    """Copies up to `count` regular files of at most max_size bytes from the
    first real tree that has them, at most per_folder from each folder, keeping
    their relative names; returns those names."""
    for source in REAL_TREES:
        names = []
        for root, dirs, files in os.walk(source):
            dirs.sort()
            taken = 0
            for name in sorted(files):
                full = os.path.join(root, name)
                if os.path.islink(full) or not os.path.isfile(full) or not os.access(full, os.R_OK):
                    continue
                if not 0 < os.path.getsize(full) <= max_size:
                    continue
                names.append(os.path.relpath(full, source))
                taken += 1
                if taken == per_folder or len(names) == count:
                    break
            if len(names) == count:
                break
        if len(names) == count and any(os.sep in n for n in names):
            for name in names:
                os.makedirs(os.path.join(dest, os.path.dirname(name)), exist_ok=True)
                shutil.copyfile(os.path.join(source, name), os.path.join(dest, name))
            return names
    raise unittest.SkipTest("no tree of %d readable files in %s" % (count, ", ".join(REAL_TREES)))


class EverydayUse(ToolCase):
    PREFIX = "par2readme"
    DATA_FOLDER = "work"

    @classmethod
    def setUpClass(cls):
        cls.examples = readme_examples()
        lines = [line for block in cls.examples for line in block]
        creates = [line for line in lines if line.startswith("par2 c ")]
        cls.create = creates[0]
        cls.many_files = [line for line in creates if re.search(r" -b\d+ ", line)]
        cls.verify = [line for line in lines if line.startswith("par2 v ")]
        cls.repair = [line for line in lines if line.startswith("par2 r ")]
        cls.renew = [block for block in cls.examples if block[0].startswith("rm ")]

    def setUp(self):
        super().setUp()
        # The examples call "par2": the tool under test, first on the PATH.
        bindir = os.path.join(self.top, "bin")
        os.mkdir(bindir)
        os.symlink(BINARY, os.path.join(bindir, "par2"))
        self.env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
        self.folder = self.path(FOLDER)

    def shell(self, line):
        proc = subprocess.run(["sh", "-c", line], cwd=self.dir, env=self.env, capture_output=True, timeout=120)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")

    def run_example(self, line, check):
        rc, out, err = self.shell(line)
        self.assertEqual(rc, check, "%s\nstdout:\n%s\nstderr:\n%s" % (line, out[-3000:], err[-3000:]))
        return out, err

    def the_one(self, lines, what):
        self.assertEqual(len(lines), 1, "the README should show one example that %s: %r" % (what, lines))
        return lines[0]

    def test_protect_check_and_repair_a_tree(self):
        names = copy_real_tree(self.folder, 300, 16384, 12)
        original = snapshot(self.folder)

        # Without -R the folder itself is no file: nothing is protected.
        rc, out, err = self.shell(self.create.replace(" -R", ""))
        self.assertEqual(rc, 3, out + err)
        self.assertIn("Ignoring non-existent source file: " + os.path.realpath(self.folder), result_lines(out))
        self.assertEqual(os.listdir(self.dir), [FOLDER])

        out, _ = self.run_example(self.create, 0)
        self.assertIn("Source file count: %d" % len(names), result_lines(out))
        self.assertEqual(snapshot(self.folder), original, "create wrote into the protected folder")
        verify = self.the_one(self.verify, "verifies")
        out, _ = self.run_example(verify, 0)
        self.assertIn("All files are correct, repair is not required.", result_lines(out))

        # Damage four files of sub-directories: bytes overwritten, cut short,
        # deleted, and moved out of the set under another name.
        sizes = {n: os.path.getsize(os.path.join(self.folder, n)) for n in names}
        victims = [n for n in names if os.sep in n and 2000 <= sizes[n] <= 8000
                   and list(original.values()).count(original[n]) == 1]
        self.assertGreaterEqual(len(victims), 4, "the tree has too few middle-sized files in sub-directories")
        flipped, cut, deleted, moved = victims[:4]
        with open(os.path.join(self.folder, flipped), "r+b") as f:
            f.seek(1000)
            f.write(b"\xff" * 16)
        with open(os.path.join(self.folder, cut), "r+b") as f:
            f.truncate(100)
        os.remove(os.path.join(self.folder, deleted))
        repair = self.the_one(self.repair, "repairs")
        elsewhere = repair.split()[-1].split("/")[0]
        os.mkdir(self.path(elsewhere))
        os.rename(os.path.join(self.folder, moved), self.path(elsewhere, "copy.dat"))

        out, _ = self.run_example(verify, 1)
        self.assertIn("Repair is possible.", result_lines(out))
        self.run_example(repair, 0)
        repaired = snapshot(self.folder)
        for backup in (flipped + ".1", cut + ".1"):
            self.assertIn(backup, repaired)
            del repaired[backup]
        self.assertEqual(repaired, original)
        self.assertEqual(os.listdir(self.path(elsewhere)), [])

    def test_a_folder_of_more_than_2000_files(self):
        names = copy_real_tree(self.folder, 2100, 4096, 2100)
        rc, out, err = self.shell(self.create)
        self.assertEqual(rc, 3, out + err)
        self.assertIn("Block count (2000) cannot be smaller than the number of files(2100). ", err.splitlines())

        out, _ = self.run_example(self.the_one(self.many_files, "sets a block count"), 0)
        self.assertIn("Source file count: %d" % len(names), result_lines(out))

    def test_a_set_is_renewed_once_the_old_one_is_deleted(self):
        copy_real_tree(self.folder, 40, 16384, 12)
        self.run_example(self.create, 0)
        before = snapshot(self.dir)
        _, err = self.run_example(self.create, 6)
        self.assertRegex(err, r'Could not create ".*": File already exists\.')
        self.assertEqual(snapshot(self.dir), before)

        renew = self.the_one(self.renew, "deletes an old set")
        for line in renew:
            self.run_example(line, 0)
        self.assertEqual(snapshot(self.dir), before)
        self.run_example(self.the_one(self.verify, "verifies"), 0)


if __name__ == "__main__":
    unittest.main()
