"""Shared fixture of the PAR 2.0 verify end-to-end tests: data files of fixed
pseudo-random content in a temporary directory, sets made by the real
`par2 c`, runs of the real binary, and snapshots of a directory."""
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("PAR2_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "tools"))
import par2packets as pp  # noqa: E402,F401

BINARY = os.path.abspath(os.environ.get("PAR2_BINARY", "par2"))


def payload(seed, size):
    return random.Random(seed).randbytes(size)


def result_lines(text):
    """Output lines without progress fragments (which end in a carriage
    return and are overwritten on a console)."""
    lines = []
    for line in text.split("\n"):
        line = line.rsplit("\r", 1)[-1]
        if line:
            lines.append(line)
    return lines


class VerifyCase(unittest.TestCase):
    BLOCK = 1024

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="par2verify")
        # Also when a later step of a set-up fails.
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        full = self.path(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        return full

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def make_files(self, sizes, seed=1):
        """name -> size; returns name -> content."""
        contents = {}
        for i, (name, size) in enumerate(sorted(sizes.items())):
            contents[name] = payload(seed * 1000 + i, size)
            self.write(name, contents[name])
        return contents

    def run_tool(self, *args, check=None):
        proc = subprocess.run([BINARY] + [str(a) for a in args], cwd=self.dir, capture_output=True,
                              timeout=300)
        out = proc.stdout.decode("utf-8", "replace")
        err = proc.stderr.decode("utf-8", "replace")
        if check is not None:
            self.assertEqual(proc.returncode, check, "exit code\nstdout:\n%s\nstderr:\n%s" % (out, err))
        return proc.returncode, out, err

    def make_set(self, files, base="t", block=None, recovery=5, extra=()):
        block = block or self.BLOCK
        self.run_tool("c", "-q", "-s%d" % block, "-c%d" % recovery, base + ".par2", *files, *extra, check=0)
        return self.recovery_files(base)

    def recovery_files(self, base="t"):
        return sorted(n for n in os.listdir(self.dir) if n.startswith(base + ".") and n.endswith(".par2"))

    def verify(self, *args, check=None):
        return self.run_tool("v", *args, check=check)

    def snapshot(self):
        state = {}
        for root, _, names in os.walk(self.dir):
            for name in names:
                full = os.path.join(root, name)
                with open(full, "rb") as f:
                    state[os.path.relpath(full, self.dir)] = hashlib.md5(f.read()).hexdigest()
        return state

    def edit_all(self, edit, base="t"):
        """Applies edit(packet) to every packet of the set and restamps it."""
        return pp.edit_set([self.path(n) for n in self.recovery_files(base)], edit)

    def assertLine(self, text, line):
        self.assertIn(line, result_lines(text), "missing line %r in:\n%s" % (line, text))

    def assertNoLine(self, text, pattern):
        for line in result_lines(text):
            self.assertIsNone(re.search(pattern, line), "unexpected line %r" % line)
