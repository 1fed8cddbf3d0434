"""`cmake --install` of the build under test into a temporary prefix: the tool
lands in bin/, its manual page in share/man/man1/, and the installed tool
runs on its own, away from the build tree."""
import filecmp
import os
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import BINARY, SOURCE_DIR

BUILD_DIR = os.path.dirname(BINARY)


@unittest.skipUnless(shutil.which("cmake"), "cmake is not installed")
class InstallIntoPrefix(unittest.TestCase):
    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="par2install")
        self.addCleanup(shutil.rmtree, self.prefix, ignore_errors=True)
        proc = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", self.prefix],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.tool = os.path.join(self.prefix, "bin", "par2")

    def installed(self):
        found = set()
        for root, _, names in os.walk(self.prefix):
            for name in names:
                found.add(os.path.relpath(os.path.join(root, name), self.prefix))
        return found

    def test_tool_and_manual_page_only(self):
        self.assertEqual(self.installed(), {"bin/par2", "share/man/man1/par2.1"})
        self.assertTrue(os.access(self.tool, os.X_OK))
        self.assertTrue(filecmp.cmp(os.path.join(self.prefix, "share", "man", "man1", "par2.1"),
                                    os.path.join(SOURCE_DIR, "doc", "par2.1"), shallow=False))

    def test_installed_tool_runs(self):
        proc = subprocess.run([self.tool, "-V"], capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, "velmoran-solvane version 1.1.0\n")

        # A round trip with the installed copy, in a directory of its own.
        work = tempfile.mkdtemp(prefix="par2installed")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        data = bytes(range(256)) * 40
        with open(os.path.join(work, "a.bin"), "wb") as f:
            f.write(data)

        def run(*args):
            return subprocess.run([self.tool] + list(args), cwd=work, capture_output=True, timeout=120).returncode

        self.assertEqual(run("c", "-q", "-r10", "set.par2", "a.bin"), 0)
        with open(os.path.join(work, "a.bin"), "r+b") as f:
            f.seek(1000)
            f.write(b"\xff\xff")
        self.assertEqual(run("v", "-q", "set.par2"), 1)
        self.assertEqual(run("r", "-q", "set.par2"), 0)
        with open(os.path.join(work, "a.bin"), "rb") as f:
            self.assertEqual(f.read(), data)


if __name__ == "__main__":
    unittest.main()
