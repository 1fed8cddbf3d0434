"""Shared by the PAR 1.0 end-to-end tests: the set generator, the binary and
a test case in a temporary directory."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("PAR2_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "tools"))
import par1gen  # noqa: E402

BINARY = os.environ.get("PAR2_BINARY", "par2")


def payload(seed, size):
    """Deterministic bytes that differ from file to file."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(b"%d:%d" % (seed, counter)).digest()
        counter += 1
    return bytes(out[:size])


class Par1Case(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="par1-")
        self.dir = os.path.join(self.top, "data")
        os.mkdir(self.dir)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def make_files(self, sizes):
        files = {}
        for i, (name, size) in enumerate(sizes):
            files[name] = payload(i + 1, size)
            with open(self.path(name), "wb") as f:
                f.write(files[name])
        return files

    def make_set(self, files, volumes, base="set", **options):
        entries = [par1gen.Entry(name, data) for name, data in files.items()]
        return par1gen.write_set(self.dir, base, entries, volumes, **options)

    def run_tool(self, *args):
        result = subprocess.run([BINARY] + list(args), cwd=self.dir, capture_output=True,
                                timeout=120)
        return result.returncode, result.stdout.decode("latin-1"), result.stderr.decode("latin-1")

    def snapshot(self, directory=None):
        """Every entry below the top directory with its contents."""
        state = {}
        for root, dirs, names in os.walk(directory or self.top):
            for name in dirs + names:
                full = os.path.join(root, name)
                rel = os.path.relpath(full, self.top)
                if os.path.isfile(full) and not os.path.islink(full):
                    with open(full, "rb") as f:
                        state[rel] = hashlib.md5(f.read()).hexdigest()
                else:
                    state[rel] = "<not a file>"
        return state

    def assert_contents(self, files):
        for name, data in files.items():
            with open(self.path(name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def everything(self):
        found = []
        for root, dirs, names in os.walk(self.top):
            for name in dirs + names:
                found.append(os.path.relpath(os.path.join(root, name), self.top))
        return sorted(found)
