"""What every end-to-end test shares: where the source tree and the built tool
are, the PAR 1.0 set writer (par1gen) and the one PAR 2.0 packet reader and
editor (par2packets, as pp) of tests/tools, deterministic payloads, one way to
run the tool, snapshots of a directory tree, and a test case in a fresh
temporary directory (ToolCase) with the PAR 2.0 (VerifyCase) and PAR 1.0
(Par1Case) fixtures built on it."""
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(os.environ.get("PAR2_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
BINARY = os.path.abspath(os.environ.get("PAR2_BINARY", "par2"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "tools"))
import par1gen  # noqa: E402,F401
import par2packets as pp  # noqa: E402,F401


def payload(seed, size):
    """Deterministic pseudo-random bytes, different for every seed."""
    return random.Random(seed).randbytes(size)


def hashed_payload(seed, size):
    """Deterministic bytes made of SHA-256 digests (the PAR 1.0 fixtures)."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(b"%d:%d" % (seed, counter)).digest()
        counter += 1
    return bytes(out[:size])


def result_lines(text):
    """Output lines without progress fragments (which end in a carriage
    return and are overwritten on a console)."""
    lines = []
    for line in text.split("\n"):
        line = line.rsplit("\r", 1)[-1]
        if line:
            lines.append(line)
    return lines


def run_tool(args, cwd, timeout=300, encoding="utf-8", program=BINARY):
    """Runs the tool in cwd: (exit code, standard output, standard error)."""
    proc = subprocess.run([program] + [str(a) for a in args], cwd=cwd, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode(encoding, "replace"), proc.stderr.decode(encoding, "replace")


def can_mount_tmpfs():
    """Whether a private tmpfs can be mounted (unshare), for the full-disk
    tests."""
    if not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "-rm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt"],
                           capture_output=True)
    return probe.returncode == 0


def snapshot(root):
    """Every entry below root (relative path) with the MD5 of its contents;
    directories, links and other entries as "<not a file>"."""
    state = {}
    for base, dirs, names in os.walk(root):
        for name in dirs + names:
            full = os.path.join(base, name)
            rel = os.path.relpath(full, root)
            if os.path.isfile(full) and not os.path.islink(full):
                with open(full, "rb") as f:
                    state[rel] = hashlib.md5(f.read()).hexdigest()
            else:
                state[rel] = "<not a file>"
    return state


class ToolCase(unittest.TestCase):
    """A test in a fresh temporary directory self.top, removed afterwards
    (also when a later step of a set-up fails). The tool runs in self.dir:
    self.top itself, or the folder DATA_FOLDER inside it, so that anything
    written beside the data is seen too."""
    PREFIX = "par2-e2e-"
    DATA_FOLDER = None
    TIMEOUT = 300
    ENCODING = "utf-8"

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix=self.PREFIX)
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        self.dir = self.top
        if self.DATA_FOLDER:
            self.dir = os.path.join(self.top, self.DATA_FOLDER)
            os.mkdir(self.dir)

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

    def run_tool(self, *args, check=None):
        rc, out, err = run_tool(args, self.dir, self.TIMEOUT, self.ENCODING)
        if check is not None:
            self.assertEqual(rc, check, "exit code\nstdout:\n%s\nstderr:\n%s" % (out, err))
        return rc, out, err

    def snapshot(self, directory=None):
        return snapshot(directory or self.top)

    def everything(self):
        """Every entry below the temporary directory, sorted."""
        return sorted(snapshot(self.top))

    def assert_contents(self, files):
        for name, data in files.items():
            self.assertEqual(self.read(name), data, name)


class VerifyCase(ToolCase):
    """PAR 2.0 sets made by the real `par2 c` from files of fixed content."""
    PREFIX = "par2verify"
    BLOCK = 1024

    def make_files(self, sizes, seed=1):
        """name -> size; returns name -> content."""
        contents = {}
        for i, (name, size) in enumerate(sorted(sizes.items())):
            contents[name] = payload(seed * 1000 + i, size)
            self.write(name, contents[name])
        return contents

    def make_set(self, files, base="t", block=None, recovery=5, extra=()):
        block = block or self.BLOCK
        self.run_tool("c", "-q", "-s%d" % block, "-c%d" % recovery, base + ".par2", *files, *extra, check=0)
        return self.recovery_files(base)

    def recovery_files(self, base="t"):
        return sorted(n for n in os.listdir(self.dir) if n.startswith(base + ".") and n.endswith(".par2"))

    def verify(self, *args, check=None):
        return self.run_tool("v", *args, check=check)

    def edit_all(self, edit, base="t"):
        """Applies edit(packet) to every packet of the set and restamps it."""
        return pp.edit_set([self.path(n) for n in self.recovery_files(base)], edit)

    def assertLine(self, text, line):
        self.assertIn(line, result_lines(text), "missing line %r in:\n%s" % (line, text))

    def assertNoLine(self, text, pattern):
        for line in result_lines(text):
            self.assertIsNone(re.search(pattern, line), "unexpected line %r" % line)


class Par1Case(ToolCase):
    """PAR 1.0 sets written by par1gen, in the folder "data" of the
    temporary directory."""
    PREFIX = "par1-"
    DATA_FOLDER = "data"
    TIMEOUT = 120
    ENCODING = "latin-1"

    def make_files(self, sizes):
        """(name, size) pairs; returns name -> content."""
        files = {}
        for i, (name, size) in enumerate(sizes):
            files[name] = hashed_payload(i + 1, size)
            self.write(name, files[name])
        return files

    def make_set(self, files, volumes, base="set", **options):
        entries = [par1gen.Entry(name, data) for name, data in files.items()]
        return par1gen.write_set(self.dir, base, entries, volumes, **options)
