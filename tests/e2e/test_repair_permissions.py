"""The permission bits of repaired files, PAR 2.0 and PAR 1.0 alike: a file
rebuilt in place of a damaged one takes the damaged file's bits (which its
backup keeps), a complete copy renamed into place keeps its own, and a file
rebuilt where nothing stood gets the default bits of a new file."""
import os
import stat
import unittest

from e2e_support import Par1Case, VerifyCase

UMASK = 0o027

# (what, how the file is left, its bits before, the bits the repaired file must have)
CASES = [
    ("private file", "damaged", 0o600, 0o600),
    ("script", "damaged", 0o755, 0o755),
    ("group-writable beyond the umask", "damaged", 0o664, 0o664),
    ("read-only file", "damaged", 0o444, 0o444),
    ("missing file", "deleted", 0o600, 0o666 & ~UMASK),
    ("misnamed copy", "misnamed", 0o700, 0o700),
]


def bits(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class PermissionCases:
    """Each case on a set of its own, with the tool run under UMASK."""

    def make(self, data):
        """Writes the set's recovery files for name -> data; returns the
        recovery file to name on the command line."""
        raise NotImplementedError

    def test_repaired_files_have_the_bits_of_what_they_replace(self):
        old = os.umask(UMASK)
        self.addCleanup(os.umask, old)
        for what, state, before, after in CASES:
            with self.subTest(what):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                data = {"a.bin": bytes(range(256)) * 40 + b"tail", "other.bin": b"other file" * 300}
                for name, content in data.items():
                    self.write(name, content)
                recoveryfile = self.make(data)
                os.chmod(self.path("a.bin"), before)
                extra = []
                if state == "damaged":
                    damaged = bytearray(data["a.bin"])
                    damaged[3000] ^= 0xFF
                    os.chmod(self.path("a.bin"), 0o600)
                    self.write("a.bin", bytes(damaged))
                    os.chmod(self.path("a.bin"), before)
                elif state == "deleted":
                    os.remove(self.path("a.bin"))
                else:
                    # The copy keeps its bits; the damaged file at the name its own.
                    os.rename(self.path("a.bin"), self.path("copy.bin"))
                    self.write("a.bin", b"not the data")
                    os.chmod(self.path("a.bin"), 0o640)
                    extra = ["copy.bin"]
                rc, out, err = self.run_tool("r", recoveryfile, *extra)
                self.assertEqual(rc, 0, out + err)
                self.assertEqual(self.read("a.bin"), data["a.bin"])
                self.assertEqual(oct(bits(self.path("a.bin"))), oct(after))
                if state == "damaged":
                    self.assertEqual(oct(bits(self.path("a.bin.1"))), oct(before))
                if state == "misnamed":
                    self.assertEqual(oct(bits(self.path("a.bin.1"))), oct(0o640))
                self.assertEqual(err, "")


class Par2Permissions(PermissionCases, VerifyCase):
    def make(self, data):
        self.make_set(sorted(data), recovery=20)
        return "t.par2"


class Par1Permissions(PermissionCases, Par1Case):
    def make(self, data):
        self.make_set(data, [1, 2])
        return "set.par"


if __name__ == "__main__":
    unittest.main()
