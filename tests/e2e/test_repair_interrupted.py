"""A repair interrupted (SIGINT, as by Ctrl-C) or killed (SIGKILL) at any
point loses no byte of the user's files, and the same command, run again,
completes the repair byte for byte: a target left missing or half written
has its original under a backup name, which verify and repair scan unnamed.

strace stops the repair at a chosen system call: its fault injection
delivers the signal when the call is entered; SIGKILL ends the process
before the call is made, SIGINT just after. It counts the calls of each thread apart: the rebuilt blocks are
written on a thread of their own, a new file's size on the main thread."""
import os
import re
import shutil
import signal
import subprocess
import unittest

from e2e_support import BINARY, Par1Case, VerifyCase, hashed_payload

STRACE = shutil.which("strace")

SIGNALS = [("SIGINT", signal.SIGINT), ("SIGKILL", signal.SIGKILL)]

BLOCK = 4096
SIZES = {"a.bin": 74 * BLOCK - 1000, "b.bin": 30 * BLOCK, "c.bin": 12 * BLOCK + 5}


def damage(data, offsets):
    changed = bytearray(data)
    for offset in offsets:
        changed[offset] ^= 0xFF
    return bytes(changed)


class InterruptedRepair:
    """a.bin and b.bin damaged, c.bin missing; every point of POINTS under
    both signals, each on the set as it was."""

    # (where the repair stops, the strace options that stop it there; "{}"
    # is the signal, "{target}" the full name of a.bin, "{verifying}" the
    # number of the write that starts the verification of the rebuilt files)
    POINTS = []

    def make_recovery_files(self, names):
        raise NotImplementedError

    def set_up_damage(self):
        for name in os.listdir(self.dir):
            os.remove(self.path(name))
        originals = {name: hashed_payload(i + 1, size) for i, (name, size) in enumerate(sorted(SIZES.items()))}
        for name, data in originals.items():
            self.write(name, data)
        recoveryfile = self.make_recovery_files(sorted(originals))
        damaged = {"a.bin": damage(originals["a.bin"], [5000, 40 * BLOCK, 73 * BLOCK]),
                   "b.bin": damage(originals["b.bin"], [7, 29 * BLOCK + 1])}
        for name, data in damaged.items():
            self.write(name, data)
        os.remove(self.path("c.bin"))
        return recoveryfile, originals, damaged

    def traced(self, options, recoveryfile, log=os.devnull):
        command = [STRACE, "-f", "-qq", "-o", log] + options + [BINARY, "r", "-q", recoveryfile]
        return subprocess.run(command, cwd=self.dir, capture_output=True, timeout=120)

    def verifying_write(self, recoveryfile):
        """The number of the main thread's write call that prints
        "Verifying repaired files:", from a run that is not stopped (strace
        counts the calls of each thread on its own)."""
        log = os.path.join(self.top, "calibration.log")
        self.traced(["-e", "trace=execve,write", "-s", "64"], recoveryfile, log)
        with open(log, errors="replace") as f:
            lines = f.readlines()
        os.remove(log)
        main = lines[0].split(" ", 1)[0]
        writes = [line for line in lines if re.match(main + r" +write\(", line)]
        for number, line in enumerate(writes, 1):
            if "Verifying repaired files:" in line:
                return number
        self.fail("the repair printed no verification line")

    def contents_on_disk(self):
        found = set()
        for name in os.listdir(self.dir):
            if os.path.isfile(self.path(name)):
                found.add(self.read(name))
        return found

    @unittest.skipUnless(STRACE, "needs strace")
    def test_the_same_command_completes_an_interrupted_repair(self):
        for where, options in self.POINTS:
            for signame, signum in SIGNALS:
                with self.subTest(where=where, signal=signame):
                    recoveryfile, originals, damaged = self.set_up_damage()
                    verifying = self.verifying_write(recoveryfile) if "{verifying}" in " ".join(options) else 0
                    recoveryfile, originals, damaged = self.set_up_damage()
                    filled = [o.format(signame[3:], target=self.path("a.bin"), verifying=verifying) for o in options]
                    stopped = self.traced(filled, recoveryfile)
                    report = stopped.stdout.decode(errors="replace") + stopped.stderr.decode(errors="replace")
                    self.assertIn(stopped.returncode, (-signum, 128 + signum), report)
                    on_disk = self.contents_on_disk()
                    for name, data in damaged.items():
                        self.assertIn(data, on_disk, "the damaged %s is lost\n%s" % (name, report))

                    rc, out, err = self.run_tool("r", recoveryfile)
                    self.assertEqual(rc, 0, out + err)
                    for name, data in originals.items():
                        self.assertTrue(self.read(name) == data, name + "\n" + out + err)


class Par2InterruptedRepair(InterruptedRepair, VerifyCase):
    POINTS = [
        ("at the first damaged file moved aside", ["-e", "inject=renameat2:signal={}:when=1"]),
        ("at the second damaged file moved aside", ["-e", "inject=renameat2:signal={}:when=2"]),
        ("at the size of a rebuilt file just created", ["-P", "{target}", "-e", "inject=write:signal={}:when=1"]),
        ("at the second block of a rebuilt file", ["-P", "{target}", "-e", "inject=write:signal={}:when=2"]),
        ("halfway through a rebuilt file", ["-P", "{target}", "-e", "inject=write:signal={}:when=38"]),
        ("every block written, at the verification",
         ["-e", "inject=write:signal={}:when={verifying}"]),
    ]

    def make_recovery_files(self, names):
        self.make_set(names, block=BLOCK, recovery=40)
        return "t.par2"


class Par1InterruptedRepair(InterruptedRepair, Par1Case):
    POINTS = [
        ("at the second damaged file moved aside", ["-e", "inject=renameat2:signal={}:when=2"]),
        ("at the size of a rebuilt file just created", ["-P", "{target}", "-e", "inject=write:signal={}:when=1"]),
        ("at the data of a rebuilt file",
         ["-P", "{target}", "-e", "inject=write:signal={}:when=2"]),
        ("every file written, at the verification", ["-e", "inject=write:signal={}:when={verifying}"]),
    ]

    def make_recovery_files(self, names):
        self.make_set({name: self.read(name) for name in names}, [1, 2, 3])
        return "set.par"


if __name__ == "__main__":
    unittest.main()
