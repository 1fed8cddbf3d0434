"""Randomised round trips through the real binary: random data files and
create options, random damage to the data and the recovery files, then verify
and repair, checked against the promises a user relies on.

Every case is built from one seed. A failing case prints its seed and the
command that runs it alone:
    PAR2_ROUNDTRIP_SEED=<seed> PAR2_ROUNDTRIP_CASES=1 python3 test_roundtrip_random.py
Tunables (environment): PAR2_ROUNDTRIP_CASES, PAR2_ROUNDTRIP_HOSTILE_CASES,
PAR2_ROUNDTRIP_SEED (first seed), PAR2_ROUNDTRIP_TIMEOUT (seconds per run).
"""
import hashlib
import os
import random
import shutil
import struct
import subprocess
import tempfile
import unittest

from e2e_support import BINARY, pp

CASES = int(os.environ.get("PAR2_ROUNDTRIP_CASES", "120"))
HOSTILE_CASES = int(os.environ.get("PAR2_ROUNDTRIP_HOSTILE_CASES", "60"))
FIRST_SEED = int(os.environ.get("PAR2_ROUNDTRIP_SEED", "1000"))
TIMEOUT = float(os.environ.get("PAR2_ROUNDTRIP_TIMEOUT", "120"))
KEEP = os.environ.get("PAR2_ROUNDTRIP_KEEP") == "1"  # keep the directories of failed cases

OK, CAN_REPAIR, CANNOT_REPAIR, BAD_ARGUMENTS, MISSING_CRITICAL = 0, 1, 2, 3, 4
IO_FAILURE = 6
DOCUMENTED_CODES = set(range(0, 9))

MAGIC = pp.MAGIC
TYPE_MAIN = pp.TYPE_MAIN
TYPE_DESC = pp.TYPE_FILEDESC
TYPE_IFSC = pp.TYPE_IFSC
TYPE_RECV = pp.TYPE_RECVSLIC
TYPE_CREATOR = pp.TYPE_CREATOR
SANITIZER_MARKS = ("Sanitizer", "runtime error:")


class CaseFailure(AssertionError):
    pass


# --- running the tool ---------------------------------------------------------

def run_tool(args, cwd, log, hostile=False):
    """Runs par2 and returns (exit code, stdout, stderr); a hang, a crash
    signal or a sanitizer report fails the case. With hostile recovery files
    a refused huge allocation is the out-of-memory result: the sanitizer's
    allocator aborts where the plain one throws."""
    log.append("(cd %s && par2 %s)" % (cwd, " ".join(repr(a) if " " in a else a for a in args)))
    try:
        proc = subprocess.run([BINARY] + list(args), cwd=cwd, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise CaseFailure("hang: no exit within %.0f s: par2 %s" % (TIMEOUT, " ".join(args)))
    out = proc.stdout.decode("utf-8", "replace")
    err = proc.stderr.decode("utf-8", "replace")
    log.append("  -> exit %d; stderr: %s" % (proc.returncode, err.strip()[-600:]))
    if proc.returncode < 0:
        raise CaseFailure("killed by signal %d: par2 %s\n%s" % (-proc.returncode, " ".join(args), err[-2000:]))
    if hostile and ("AddressSanitizer: out-of-memory" in err or "allocation-size-too-big" in err):
        return 8, out, err
    if any(mark in err for mark in SANITIZER_MARKS):
        raise CaseFailure("sanitizer report: par2 %s\n%s" % (" ".join(args), err[-4000:]))
    if proc.returncode not in DOCUMENTED_CODES:
        raise CaseFailure("undocumented exit code %d: par2 %s" % (proc.returncode, " ".join(args)))
    return proc.returncode, out, err


def snapshot(root):
    """relative path -> content of every file below root ('/'-ended keys for
    directories, so that created directories are seen too)."""
    found = {}
    for base, dirs, files in os.walk(root):
        rel = os.path.relpath(base, root)
        for d in dirs:
            found[os.path.normpath(os.path.join(rel, d)) + "/"] = None
        for f in files:
            full = os.path.join(base, f)
            key = os.path.normpath(os.path.join(rel, f))
            if os.path.islink(full):
                found[key] = ("link", os.readlink(full))
            else:
                with open(full, "rb") as h:
                    found[key] = h.read()
    return found


def link_destination(snap, name):
    """The name a link in a snapshot finally leads to (name itself for a
    file; possibly a name the snapshot does not hold)."""
    for _ in range(8):
        entry = snap.get(name)
        if not isinstance(entry, tuple):
            break
        name = os.path.normpath(os.path.join(os.path.dirname(name), entry[1]))
    return name


def read_through(snap, name):
    """What name reads in a snapshot: for a link, what its destination holds
    (None when that lies outside the snapshot)."""
    return snap.get(link_destination(snap, name))


def digest(content):
    """A key for a snapshot entry: file contents by MD5, links by target."""
    return hashlib.md5(content if isinstance(content, bytes) else repr(content).encode()).digest()


def diff(before, after):
    lines = []
    for k in sorted(set(before) | set(after)):
        if k not in after:
            lines.append("removed " + k)
        elif k not in before:
            lines.append("created " + k)
        elif before[k] != after[k]:
            lines.append("changed " + k)
    return lines


# --- recovery files -----------------------------------------------------------

def parse_packets(data):
    """Every packet that passes the acceptance checks (magic, length at least
    64 and a multiple of 4, inside the data, MD5), as (offset, type, body)."""
    return [(p.offset, p.type, bytes(p.body)) for p in pp.parse_packets(data)]


def packet_key(ptype, body):
    if ptype == TYPE_RECV:
        return ("recv", struct.unpack_from("<I", body)[0])
    if ptype in (TYPE_DESC, TYPE_IFSC):
        return (ptype, body[:16])
    return (ptype,)


def rehash(data, offset):
    """Fixes the packet MD5 of the packet at offset after its body changed."""
    length = struct.unpack_from("<Q", data, offset + 8)[0]
    end = min(len(data), offset + length)
    data[offset + 16:offset + 32] = hashlib.md5(bytes(data[offset + 32:end])).digest()


class SetLayout:
    """What create wrote: block size, files (stored name -> id, length) and
    the recovery exponents, read back from the recovery files."""

    def __init__(self, recovery_files):
        self.descs = {}
        self.exponents = set()
        self.block_size = None
        for data in recovery_files.values():
            for _, ptype, body in parse_packets(data):
                if ptype == TYPE_MAIN:
                    self.block_size = struct.unpack_from("<Q", body)[0]
                    self.recoverable = struct.unpack_from("<I", body, 8)[0]
                elif ptype == TYPE_DESC:
                    length = struct.unpack_from("<Q", body, 48)[0]
                    name = body[56:].split(b"\0")[0].decode("utf-8")
                    self.descs[body[:16]] = (name, length)
                elif ptype == TYPE_RECV:
                    self.exponents.add(struct.unpack_from("<I", body)[0])

    def surviving(self, recovery_files):
        keys = set()
        for data in recovery_files.values():
            for _, ptype, body in parse_packets(data):
                if ptype == TYPE_RECV and len(body) != self.block_size + 4:
                    continue
                keys.add(packet_key(ptype, body))
        return keys


# --- the model of what verify must find ----------------------------------------

def blocks_of(content, block_size):
    return [content[i:i + block_size] for i in range(0, len(content), block_size)]


def block_found_in(block, block_size, data, previous=None):
    """True when the window of one block size at some offset of data holds the
    block (a short last block padded with zeros, past the end of data too).
    A short last block right after its file's previous block is expected
    there and found whatever follows it."""
    if previous is not None and len(block) < block_size and previous + block in data:
        return True
    pad = block_size - len(block)
    start = data.find(block)
    while start >= 0:
        tail = data[start + len(block):start + len(block) + pad]
        if tail.count(0) == len(tail):
            return True
        start = data.find(block, start + 1)
    return False


def expected_missing(originals, block_size, scanned, has_ifsc, targets):
    """Blocks of the set that no scanned file holds. originals: name -> content;
    scanned: list of contents (targets and extra files); targets: name -> what
    the file's own target holds now, where there is one. A block at its own
    place in its own target is found whatever follows it (a short last
    block followed by appended data too)."""
    missing = 0
    for name, content in originals.items():
        blocks = blocks_of(content, block_size)
        if content in scanned:
            continue
        if not has_ifsc[name]:
            missing += len(blocks)
            continue
        own = targets.get(name)
        for i, block in enumerate(blocks):
            if own is not None and own[i * block_size:i * block_size + len(block)] == block:
                continue
            previous = blocks[i - 1] if i else None
            if not any(block_found_in(block, block_size, data, previous) for data in scanned):
                missing += 1
    return missing


def blocks_unique(originals, block_size):
    seen = set()
    for content in originals.values():
        for block in blocks_of(content, block_size):
            padded = block + bytes(block_size - len(block))
            if padded in seen:
                return False
            seen.add(padded)
    return True


# --- one random case ---------------------------------------------------------------

NAMES = ["a.bin", "b.dat", "notes.txt", "c", "photo 1.jpg", "z.tar", "a.bin.1", "c.2"]
SUBDIRS = ["sub", "deep/er", "dir two"]


def random_content(rng, size, structured):
    if not structured:
        return rng.randbytes(size)
    kind = rng.randrange(3)
    if kind == 0:
        return bytes(size)
    if kind == 1:
        unit = rng.randbytes(rng.choice([1, 3, 4, 7, 64]))
        return (unit * (size // len(unit) + 1))[:size]
    words = [rng.randbytes(rng.randint(1, 9)) for _ in range(20)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
    return bytes(out[:size])


def random_size(rng, big):
    if big:
        return rng.randint(185 * 1024, 200 * 1024)
    r = rng.random()
    if r < 0.1:
        return 0
    if r < 0.25:
        return rng.randint(1, 100)
    if r < 0.6:
        return rng.randint(100, 8192)
    return rng.randint(8192, 200 * 1024)


class Case:
    """One seeded case: the files, the create command, the damage and the
    checks; every step is logged for the failure message."""

    TEST = "RandomCampaign.test_random_round_trips"

    def __init__(self, seed, root):
        self.seed = seed
        self.rng = random.Random("%s-%d" % (type(self).__name__, seed))
        self.root = root
        self.work = os.path.join(root, "work")
        os.mkdir(self.work)
        # Something outside the data directory that no run may touch.
        os.mkdir(os.path.join(root, "outside"))
        with open(os.path.join(root, "outside", "keep"), "wb") as f:
            f.write(b"not part of any set")
        self.log = ["seed %d" % seed]

    def fail(self, message):
        raise CaseFailure("%s\nreproduce: PAR2_ROUNDTRIP_SEED=%d PAR2_ROUNDTRIP_CASES=1 "
                          "PAR2_ROUNDTRIP_HOSTILE_CASES=1 python3 test_roundtrip_random.py %s\nlog:\n  %s"
                          % (message, self.seed, self.TEST, "\n  ".join(self.log[-40:])))

    def check(self, condition, message):
        if not condition:
            self.fail(message)

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    hostile = False

    def run(self, args, from_parent=False):
        cwd = self.root if from_parent in ("paths", "basepath", "absolute") else self.work
        return run_tool(args, cwd, self.log, self.hostile)

    def outside_untouched(self):
        entries = sorted(os.listdir(self.root))
        self.check(entries == ["outside", "work"], "entries outside the data directory: %s" % entries)
        self.check(os.listdir(os.path.join(self.root, "outside")) == ["keep"],
                   "files created outside the data directory")

    # -- create

    def make_files(self):
        rng = self.rng
        self.big = rng.random() < 0.08
        self.structured = rng.random() < 0.25
        count = rng.randint(5, 6) if self.big else rng.randint(1, 6)
        names = set()
        while len(names) < count:
            name = rng.choice(NAMES)
            if rng.random() < 0.3:
                name = rng.choice(SUBDIRS) + "/" + name
            names.add(name)
        self.files = {}
        for name in sorted(names):
            self.files[name] = random_content(rng, random_size(rng, self.big), self.structured)
        if not any(self.files.values()):
            first = sorted(self.files)[0]
            self.files[first] = random_content(rng, rng.randint(1, 5000), self.structured)
        if len(self.files) > 1 and rng.random() < 0.1:
            # Two files of one content: every block has a twin.
            a, b = rng.sample(sorted(self.files), 2)
            if self.files[a]:
                self.files[b] = self.files[a]
        for name, content in self.files.items():
            self.write(name, content)
        self.originals = {n: c for n, c in self.files.items() if c}

    def create(self):
        rng = self.rng
        total_blocks_cap = 3000
        if self.big:
            block_size = rng.choice([32768, 65536])
        else:
            block_size = rng.choice([rng.randint(1, 16) * 4, rng.randint(16, 256) * 4,
                                     rng.randint(256, 4096) * 4, rng.randint(4096, 65536) * 4])
        while sum(-(-len(c) // block_size) for c in self.originals.values()) > total_blocks_cap:
            block_size *= 2
        # Sizes at and next to whole blocks.
        for name in sorted(self.originals):
            if rng.random() < 0.25:
                content = self.originals[name]
                size = max(1, max(1, round(len(content) / block_size)) * block_size + rng.choice([-1, 0, 0, 1]))
                content = (content * (size // len(content) + 1))[:size] if self.structured else \
                    (content + rng.randbytes(size))[:size]
                self.originals[name] = self.files[name] = content
                self.write(name, content)
        source_blocks = sum(-(-len(c) // block_size) for c in self.originals.values())
        self.base = rng.choice(["t", "set", "my.archive"])
        args = ["c"]
        recovery = None
        if rng.random() < 0.2:
            args.append("-r%d" % rng.randint(1, 60))
        else:
            recovery = rng.choice([0, rng.randint(1, 8), rng.randint(1, max(1, source_blocks)),
                                   rng.randint(source_blocks, source_blocks + 30)])
            recovery = min(recovery, 600)
            if self.big:
                recovery = source_blocks + rng.randint(0, 3)
            args.append("-c%d" % recovery)
        args.append("-s%d" % block_size)
        scheme = rng.choice(["", "", "-u", "-l"])
        if scheme:
            args.append(scheme)
        if recovery and scheme != "-l" and rng.random() < 0.3:
            # Doubling sizes: more files than doubling steps would leave
            # several empty volumes of one name, which create refuses.
            most = recovery if scheme == "-u" else recovery.bit_length()
            args.append("-n%d" % rng.randint(1, min(most, 12)))
        if recovery is not None and rng.random() < 0.2:
            args.append("-f%d" % rng.choice([1, rng.randint(0, 5000), 32768 - recovery]))
        if self.big or rng.random() < 0.1:
            args.append("-m1")
        if rng.random() < 0.3:
            args.append("-t%d" % rng.randint(1, 4))
        if rng.random() < 0.3:
            args.append("-T%d" % rng.randint(1, 4))
        if rng.random() < 0.2:
            args.append("-q")
        args.append(self.base + ".par2")
        args += sorted(self.files)
        rc, _, err = self.run(args)
        self.check(rc == OK, "create failed with %d: %s" % (rc, err))
        self.outside_untouched()
        self.recovery_names = sorted(n for n in os.listdir(self.work)
                                     if n == self.base + ".par2" or
                                     (n.startswith(self.base + ".vol") and n.endswith(".par2")))
        self.recovery = {n: self.read(n) for n in self.recovery_names}
        self.layout = SetLayout(self.recovery)
        stored = {name for name, _ in self.layout.descs.values()}
        self.check(stored == set(self.originals),
                   "the set holds %s, not the non-empty files %s" % (sorted(stored), sorted(self.originals)))
        self.block_size = self.layout.block_size
        if recovery is not None:
            self.check(len(self.layout.exponents) == recovery,
                       "%d recovery blocks written, %d asked" % (len(self.layout.exponents), recovery))

    # -- damage

    def damage(self):
        """Random damage; keeps self.extras (misnamed copies to name on the
        command line) and notes whether the scan model still holds exactly."""
        rng = self.rng
        self.extras = []
        self.exact = not self.structured and self.block_size >= 64 and \
            blocks_unique(self.originals, self.block_size)
        data_ops = ["delete", "truncate", "flip", "insert", "remove", "append", "swap",
                    "misname", "copy_misnamed", "decoy_backup", "target_as_extra", "splice_extra", "delete_dir", "link"]
        par_ops = ["par_delete", "par_flip", "par_truncate", "par_insert", "par_copy_extra"]
        count = rng.choice([0, 1, 1, 2, 2, 3, 4])
        if self.big:
            # Enough lost that a 1 MiB limit splits the repair into passes.
            for _ in range(rng.randint(5, 6)):
                self.op_delete()
        for _ in range(count):
            op = rng.choice(data_ops + par_ops if rng.random() < 0.8 else par_ops)
            getattr(self, "op_" + op)()

    def present_set_files(self):
        return sorted(n for n in self.originals if os.path.isfile(self.path(n)))

    def pick(self, names):
        return self.rng.choice(names) if names else None

    def op_delete(self):
        name = self.pick(self.present_set_files())
        if name:
            os.remove(self.path(name))
            self.log.append("delete " + name)

    def position(self, limit):
        """A random offset up to limit, often on or next to a block boundary."""
        if self.rng.random() < 0.4 and limit >= self.block_size:
            at = self.rng.randint(0, limit // self.block_size) * self.block_size + self.rng.choice([-1, 0, 0, 1])
            return min(max(at, 0), limit)
        return self.rng.randint(0, limit)

    def op_truncate(self):
        name = self.pick(self.present_set_files())
        if name:
            data = self.read(name)
            size = self.position(max(0, len(data) - 1))
            self.write(name, data[:size])
            self.log.append("truncate %s to %d" % (name, size))

    def op_flip(self, name=None):
        name = name or self.pick([n for n in self.present_set_files() if os.path.getsize(self.path(n))])
        if name and os.path.getsize(self.path(name)):
            data = bytearray(self.read(name))
            spots = [self.rng.randrange(len(data)) for _ in range(self.rng.randint(1, 8))]
            for spot in spots:
                data[spot] ^= self.rng.randint(1, 255)
            self.write(name, bytes(data))
            self.log.append("flip %s at %s" % (name, spots))

    def op_insert(self):
        name = self.pick(self.present_set_files())
        if name:
            data = self.read(name)
            at = self.position(len(data))
            extra = self.rng.randbytes(self.rng.choice([1, 3, 4, self.block_size, self.rng.randint(1, 3000)]))
            self.write(name, data[:at] + extra + data[at:])
            self.log.append("insert %d bytes into %s at %d" % (len(extra), name, at))

    def op_remove(self):
        name = self.pick([n for n in self.present_set_files() if os.path.getsize(self.path(n)) > 1])
        if name:
            data = self.read(name)
            at = self.position(len(data) - 2)
            n = self.rng.randint(1, min(len(data) - at - 1, self.rng.choice([1, 5, self.block_size, 3000])))
            self.write(name, data[:at] + data[at + n:])
            self.log.append("remove %d bytes from %s at %d" % (n, name, at))

    def op_append(self):
        name = self.pick(self.present_set_files())
        if name:
            extra = self.rng.randbytes(self.rng.randint(1, 500))
            self.write(name, self.read(name) + extra)
            self.log.append("append %d bytes to %s" % (len(extra), name))

    def op_swap(self):
        names = self.present_set_files()
        if len(names) >= 2:
            a, b = self.rng.sample(names, 2)
            da, db = self.read(a), self.read(b)
            self.write(a, db)
            self.write(b, da)
            self.log.append("swap %s and %s" % (a, b))

    def op_misname(self):
        name = self.pick(self.present_set_files())
        if name:
            new = "moved%d.bin" % self.rng.randint(0, 99)
            if os.path.exists(self.path(new)):
                return
            os.rename(self.path(name), self.path(new))
            if self.rng.random() < 0.8:
                self.extras.append(new)
            self.log.append("rename %s to %s (extra: %s)" % (name, new, new in self.extras))

    def op_copy_misnamed(self):
        name = self.pick(self.present_set_files())
        if name:
            new = "sub/copy%d" % self.rng.randint(0, 99)
            if os.path.exists(self.path(new)):
                return
            self.write(new, self.read(name))
            self.extras.append(new)
            self.log.append("copy %s to extra %s" % (name, new))
            self.op_flip(name)

    def op_delete_dir(self):
        """A whole subdirectory of set files goes: repair makes it again."""
        dirs = sorted({n.split("/")[0] for n in self.present_set_files() if "/" in n})
        name = self.pick(dirs)
        if name and not any(e.startswith(name + "/") for e in self.extras):
            shutil.rmtree(self.path(name))
            self.log.append("delete directory " + name)

    def op_link(self):
        """A target replaced by a link to another file of the set."""
        names = [n for n in self.present_set_files() if not os.path.islink(self.path(n))]
        if len(names) >= 2:
            a, b = self.rng.sample(names, 2)
            os.remove(self.path(a))
            os.symlink(os.path.relpath(self.path(b), os.path.dirname(self.path(a))), self.path(a))
            self.log.append("%s is now a link to %s" % (a, b))

    def op_splice_extra(self):
        """An extra file of pieces of several set files and garbage."""
        names = sorted(self.originals)
        out = b""
        for _ in range(self.rng.randint(1, 4)):
            content = self.originals[self.rng.choice(names)]
            start = self.position(len(content))
            out += content[start:start + self.rng.randint(1, 4) * self.block_size]
            if self.rng.random() < 0.5:
                out += self.rng.randbytes(self.rng.randint(1, 100))
        extra = "pieces%d.dat" % self.rng.randint(0, 99)
        if extra not in self.extras and not os.path.exists(self.path(extra)):
            self.write(extra, out)
            self.extras.append(extra)
            self.log.append("extra %s of %d bytes of pieces" % (extra, len(out)))

    def op_target_as_extra(self):
        # A target named again as an extra file is verified once, as a target.
        name = self.pick(self.present_set_files())
        if name and name not in self.extras:
            self.extras.append(name)
            self.log.append("extra file %s is a target" % name)

    def op_par_copy_extra(self):
        name = self.pick(self.present_recovery())
        if name:
            copy = "spare/copy%d.par2" % self.rng.randint(0, 99)
            if copy not in self.extras:
                self.write(copy, self.read(name))
                self.extras.append(copy)
                self.log.append("copy %s to extra %s" % (name, copy))

    def op_decoy_backup(self):
        name = self.pick(sorted(self.originals))
        if name and os.path.isdir(os.path.dirname(self.path(name))):
            for k in range(1, self.rng.randint(1, 3) + 1):
                decoy = "%s.%d" % (name, k)
                if not os.path.exists(self.path(decoy)):
                    self.write(decoy, b"an older backup the repair must keep %d" % k)
            self.log.append("decoy backups of " + name)

    def present_recovery(self):
        return sorted(n for n in self.recovery_names if os.path.isfile(self.path(n)))

    def op_par_delete(self):
        name = self.pick(self.present_recovery())
        if name:
            os.remove(self.path(name))
            self.log.append("delete " + name)

    def op_par_flip(self):
        name = self.pick(self.present_recovery())
        if name:
            data = bytearray(self.read(name))
            spots = [self.rng.randrange(len(data)) for _ in range(self.rng.randint(1, 6))]
            for spot in spots:
                data[spot] ^= self.rng.randint(1, 255)
            self.write(name, bytes(data))
            self.log.append("flip %s at %s" % (name, spots))

    def op_par_truncate(self):
        name = self.pick(self.present_recovery())
        if name:
            data = self.read(name)
            size = self.rng.randint(0, len(data))
            self.write(name, data[:size])
            self.log.append("truncate %s to %d" % (name, size))

    def op_par_insert(self):
        name = self.pick(self.present_recovery())
        if name:
            data = self.read(name)
            at = self.rng.randint(0, len(data))
            extra = self.rng.randbytes(self.rng.randint(1, 200))
            if self.rng.random() < 0.5:
                extra = MAGIC + extra
            self.write(name, data[:at] + extra + data[at:])
            self.log.append("insert %d bytes into %s at %d" % (len(extra), name, at))

    # -- expectations

    def considered(self, parfile):
        """The recovery files verify reads: the named one and those of the
        names base.*.par2; the index (base.par2) is not among those, so it is
        read only when it is the one named."""
        return [n for n in self.present_recovery() if n == parfile or n != self.base + ".par2"]

    def expected_verify(self, parfile):
        """The verify exit code the damage calls for, or None when the model
        cannot tell (structured data, data skipping)."""
        recovery_now = {n: self.read(n) for n in self.considered(parfile)}
        recovery_now.update({n: self.read(n) for n in self.extras if ".par2" in n})
        keys = self.layout.surviving(recovery_now)
        if (TYPE_MAIN,) not in keys:
            return MISSING_CRITICAL
        ids = {name: fid for fid, (name, _) in self.layout.descs.items()}
        if any((TYPE_DESC, ids[name]) not in keys for name in self.originals):
            return IO_FAILURE
        intact = all(os.path.isfile(self.path(n)) and self.read(n) == c for n, c in self.originals.items())
        if intact:
            return OK
        if not self.exact:
            return None
        targets = {n: self.read(n) for n in self.originals if os.path.isfile(self.path(n))}
        scanned = list(targets.values())
        scanned += [self.read(n) for n in self.extras if os.path.isfile(self.path(n)) and ".par2" not in n]
        has_ifsc = {name: (TYPE_IFSC, ids[name]) in keys for name in self.originals}
        missing = expected_missing(self.originals, self.block_size, scanned, has_ifsc, targets)
        held = sum(1 for k in keys if k[0] == "recv")
        self.log.append("model: %d blocks missing, %d recovery blocks held" % (missing, held))
        return CAN_REPAIR if held >= missing else CANNOT_REPAIR

    def first_free_backup(self, name, names):
        # Never the target name of another file of the set.
        k = 1
        while "%s.%d" % (name, k) in names or ("%s.%d/" % (name, k)) in names or \
                "%s.%d" % (name, k) in self.originals:
            k += 1
        return "%s.%d" % (name, k)

    # -- verify and repair

    def parfile_argument(self):
        """The index file, or a volume when the index is gone (the command
        line refuses a recovery file that does not exist)."""
        index = self.base + ".par2"
        if os.path.exists(self.path(index)) and self.rng.random() < 0.85:
            return index
        return self.pick(self.present_recovery()) or index

    def options(self):
        rng = self.rng
        opts = []
        if rng.random() < 0.3:
            opts.append("-T%d" % rng.choice([1, 2, 3, 4, 8]))
        if rng.random() < 0.3:
            opts.append("-t%d" % rng.choice([1, 2, 3, 4, 8]))
        if self.big or rng.random() < 0.2:
            opts.append("-m1")
        if rng.random() < 0.15:
            opts.append("-q")
        if rng.random() < 0.1:
            opts.append("-N")
            if rng.random() < 0.5:
                opts.append("-S%d" % rng.randint(1, 4 * self.block_size))
            self.exact = False
        return opts

    def command(self, op, opts, parfile, from_parent):
        """From the data directory, or from its parent with the paths (and
        sometimes -B) leading into it."""
        prefix = {False: "", "paths": "work/", "basepath": "work/", "dot": "./",
                  "absolute": self.work + "/"}[from_parent]
        base = ["-Bwork"] if from_parent == "basepath" else []
        return [op] + base + opts + [prefix + parfile] + [prefix + e for e in self.extras]

    def verify_and_repair(self):
        rng = self.rng
        parfile = self.parfile_argument()
        opts = self.options()
        from_parent = rng.choice([False, False, False, "paths", "basepath", "dot", "absolute"])
        purge = rng.random() < 0.3
        self.purgeable = self.considered(parfile)
        expected = self.expected_verify(parfile) if self.present_recovery() else BAD_ARGUMENTS
        before = snapshot(self.work)

        rc_verify, out, err = self.run(self.command("v", opts, parfile, from_parent), from_parent)
        self.check(snapshot(self.work) == before, "verify changed files: %s" % diff(before, snapshot(self.work)))
        self.outside_untouched()
        self.check(rc_verify in (OK, CAN_REPAIR, CANNOT_REPAIR, BAD_ARGUMENTS, MISSING_CRITICAL, IO_FAILURE),
                   "verify exit code %d" % rc_verify)
        intact = all(os.path.isfile(self.path(n)) and self.read(n) == c for n, c in self.originals.items())
        if rc_verify == OK:
            self.check(intact, "verify said every file is correct, but the data files differ")
        if expected is not None:
            self.check(rc_verify == expected, "verify exit code %d, the damage calls for %d" % (rc_verify, expected))

        repair_opts = opts + (["-p"] if purge else [])
        rc_repair, out, err = self.run(self.command("r", repair_opts, parfile, from_parent), from_parent)
        after = snapshot(self.work)
        self.outside_untouched()
        # A link that leads nowhere under a target name (its file renamed or
        # deleted) is never moved or replaced: the repair stops before
        # anything changes.
        dangling = [n for n in self.originals if os.path.islink(self.path(n)) and not os.path.exists(self.path(n))]
        if rc_verify == CAN_REPAIR and dangling:
            self.check(rc_repair == IO_FAILURE and "not a regular file" in err,
                       "repair with a link that leads nowhere at %s gave %d: %s" % (dangling, rc_repair, err))
            self.check(after == before, "refused repair changed files: %s" % diff(before, after))
            return
        if rc_verify in (CANNOT_REPAIR, BAD_ARGUMENTS, MISSING_CRITICAL, IO_FAILURE):
            self.check(rc_repair == rc_verify, "verify gave %d, repair %d" % (rc_verify, rc_repair))
            self.check(after == before, "repair that could not run changed files: %s" % diff(before, after))
            return
        self.check(rc_repair == OK, "verify gave %d, repair %d:\n%s" % (rc_verify, rc_repair, err))
        for name, content in self.originals.items():
            # Read through links: a link to an identical file reads right.
            self.check(os.path.isfile(self.path(name)) and self.read(name) == content,
                       "after repair %s is not restored" % name)
        if purge:
            self.check_purge(before, after)
        else:
            self.check_backups(before, after, rc_verify)
            rc, _, err = self.run(["v", parfile] + [e for e in self.extras if ".par2" in e])
            self.check(rc == OK, "verify after a successful repair gave %d: %s" % (rc, err))

    def backups_allowed(self, before):
        """name -> backup name for every set file whose target existed."""
        return {n: self.first_free_backup(n, before) for n in self.originals if n in before}

    def check_backups(self, before, after, rc_verify):
        if rc_verify == OK:
            self.check(after == before, "repair of a correct set changed files: %s" % diff(before, after))
            return
        allowed = self.backups_allowed(before)
        set_contents = set(self.originals.values())
        for name, backup in allowed.items():
            # A link to another file of the set with the same data is one
            # file under two names: it is kept once, as that file's backup.
            destination = link_destination(before, name)
            if destination != name and self.originals.get(destination) == self.originals[name]:
                continue
            # A link that reads the right data is complete: nothing is kept.
            damaged = read_through(before, name) != self.originals[name]
            if damaged and before[name] not in set_contents:
                self.check(after.get(backup) == before[name],
                           "damaged %s was not kept as %s" % (name, backup))
            if backup in after:
                self.check(after[backup] == before[name], "backup %s does not hold the damaged data" % backup)
        known = set(before) | set(self.originals) | set(allowed.values())
        dirs = {os.path.dirname(n) for n in self.originals}
        for name in after:
            if name.endswith("/"):
                self.check(name in before or any(d == name[:-1] or d.startswith(name) for d in dirs),
                           "repair created directory %s" % name)
            else:
                self.check(name in known, "repair created %s" % name)
        remaining = {digest(c) for n, c in after.items() if not n.endswith("/")}
        for name, content in before.items():
            if not name.endswith("/"):
                self.check(digest(content) in remaining, "the content of %s is lost" % name)

    def check_purge(self, before, after):
        """Purge removes the backups of this repair and the recovery files
        that held packets of the set; a file of the set's names without any
        valid packet may stay."""
        allowed = self.backups_allowed(before)
        purged = self.purgeable
        for name in purged:
            if name in after:
                self.check(not parse_packets(after[name]), "purge left recovery file %s" % name)
        for name, content in before.items():
            if name.endswith("/") or name in self.originals:
                continue
            if name in purged and parse_packets(content):
                continue
            if name in allowed.values():
                continue
            if name in self.extras and name not in after:
                self.check(content in set(self.originals.values()),
                           "purge removed extra file %s that was no complete copy" % name)
                continue
            self.check(after.get(name) == content, "purge touched %s" % name)
        for name, backup in allowed.items():
            if backup not in before:
                self.check(backup not in after, "purge left backup %s" % backup)


# --- hostile recovery files ---------------------------------------------------------

class HostileCase(Case):
    """Random damage to the recovery files only, including packets whose
    fields were changed and whose MD5 was fixed afterwards."""

    TEST = "RandomCampaign.test_hostile_recovery_files"
    hostile = True

    def mutate_packet_fields(self, data):
        packets = parse_packets(bytes(data))
        if not packets:
            return "no packet"
        offset, ptype, body = self.rng.choice(packets)
        length = 64 + len(body)
        rng = self.rng
        choice = rng.randrange(6)
        if choice == 0 and len(body) >= 8:
            # a numeric field: block size, file length, exponent, counts
            at = offset + 64 + rng.choice([0, 8, 48, len(body) - 8] if ptype == TYPE_DESC else [0, 8] if len(body) >= 12 else [0])
            at = min(at, offset + length - 8)
            value = rng.choice([0, 1, 3, 4, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 1 << 40, rng.getrandbits(64)])
            data[at:at + 8] = struct.pack("<Q", value)
            what = "field at %d = %d" % (at, value)
        elif choice == 1 and ptype == TYPE_DESC and len(body) > 56:
            name = rng.choice([b"../escape.bin", b"/tmp/par2-roundtrip-escape", b"..", b"a/../../x",
                               b"", b"\0\0\0\0", b"sub/../../escape"])
            name = (name + bytes(4))[:len(body) - 56] if len(name) <= len(body) - 56 else name[:len(body) - 56]
            data[offset + 64 + 56:offset + length] = name.ljust(len(body) - 56, b"\0")
            what = "stored name %r" % name
        elif choice == 2:
            # a packet that claims to be longer or shorter than it is
            new = rng.choice([64, length - 4, length + 4, length * 2, 1 << 62])
            data[offset + 8:offset + 16] = struct.pack("<Q", new)
            what = "length %d" % new
        elif choice == 3 and ptype == TYPE_MAIN and len(body) >= 12:
            data[offset + 64 + 8:offset + 64 + 12] = struct.pack("<I", rng.choice([0, 1, 1000, 0xFFFFFFFF]))
            what = "recoverable count"
        else:
            for _ in range(rng.randint(1, 4)):
                data[offset + 64 + rng.randrange(max(1, len(body)))] ^= rng.randint(1, 255)
            what = "body bytes"
        rehash(data, offset)
        return "%s of %r at %d (MD5 fixed)" % (what, ptype, offset)

    def hostile_damage(self):
        rng = self.rng
        self.extras = []
        self.exact = False
        self.rehashed = False
        for _ in range(rng.randint(1, 4)):
            names = self.present_recovery()
            if not names:
                break
            name = rng.choice(names)
            data = bytearray(self.read(name))
            kind = rng.randrange(5)
            if kind == 0 and data:
                for _ in range(rng.randint(1, 50)):
                    data[rng.randrange(len(data))] ^= rng.randint(1, 255)
                what = "random flips"
            elif kind == 1:
                del data[rng.randint(0, len(data)):]
                what = "truncated to %d" % len(data)
            elif kind == 2:
                at = rng.randint(0, len(data))
                data[at:at] = rng.choice([MAGIC, b"", bytes(60)]) + rng.randbytes(rng.randint(0, 300))
                what = "garbage at %d" % at
            else:
                what = self.mutate_packet_fields(data)
                self.rehashed = True
            self.write(name, bytes(data))
            self.log.append("%s: %s" % (name, what))

    def verify_hostile(self):
        """The data files are intact. Verify must change nothing and, while
        every packet left is one create wrote, give exactly the result the
        surviving packets call for; repair then must change nothing either."""
        parfile = self.parfile_argument()
        expected = None if self.rehashed else self.expected_verify(parfile)
        before = snapshot(self.work)
        rc, _, _ = self.run(["v"] + self.options() + [parfile])
        self.check(snapshot(self.work) == before, "verify changed files: %s" % diff(before, snapshot(self.work)))
        self.outside_untouched()
        # A main packet rewritten with a huge block size may leave the
        # scanner without memory: "Out of memory." and 8 is a clear end.
        self.check(rc in (OK, CAN_REPAIR, CANNOT_REPAIR, MISSING_CRITICAL, IO_FAILURE) or
                   (rc == 8 and self.rehashed), "verify of hostile recovery files gave %d" % rc)
        if expected is not None:
            self.check(rc == expected, "verify gave %d, the surviving packets call for %d" % (rc, expected))
        purge = self.rng.random() < 0.3
        rc_repair, _, _ = self.run(["r"] + (["-p"] if purge else []) + [parfile])
        self.outside_untouched()
        after = snapshot(self.work)
        if rc_repair != OK:
            # A repair that fails keeps every byte it found.
            kept = {hashlib.md5(c).digest() for n, c in after.items() if isinstance(c, bytes)}
            for name, content in before.items():
                if isinstance(content, bytes):
                    self.check(hashlib.md5(content).digest() in kept,
                               "failed repair (%d) lost the content of %s" % (rc_repair, name))
        if expected is not None and not purge:
            self.check(rc_repair == expected, "repair gave %d, verify %d" % (rc_repair, expected))
            self.check(snapshot(self.work) == before,
                       "repair of intact data changed files: %s" % diff(before, snapshot(self.work)))


# --- the tests ------------------------------------------------------------------------

class RandomCampaign(unittest.TestCase):
    def run_case(self, seed, body):
        root = tempfile.mkdtemp(prefix="par2rt")
        try:
            body(seed, root)
        except CaseFailure:
            if KEEP:
                print("kept", root)
            else:
                shutil.rmtree(root, ignore_errors=True)
            raise
        shutil.rmtree(root, ignore_errors=True)

    def test_random_round_trips(self):
        def body(seed, root):
            case = Case(seed, root)
            case.make_files()
            case.create()
            case.damage()
            case.verify_and_repair()
        for seed in range(FIRST_SEED, FIRST_SEED + CASES):
            with self.subTest(seed=seed):
                self.run_case(seed, body)

    def test_hostile_recovery_files(self):
        def body(seed, root):
            case = HostileCase(seed, root)
            case.make_files()
            case.create()
            case.hostile_damage()
            case.verify_hostile()
        for seed in range(FIRST_SEED, FIRST_SEED + HOSTILE_CASES):
            with self.subTest(seed=seed):
                self.run_case(seed, body)


def set_field(fmt, at):
    def change(body, value):
        struct.pack_into(fmt, body, at, value)
    return change


def set_name(body, name):
    body[56:] = name.ljust(len(body) - 56, b"\0")[:len(body) - 56] if len(name) <= len(body) - 56 else name[:len(body) - 56]


def replace_name(body, name):
    """The stored name replaced by one of another length (the packet grows or
    shrinks; the caller fixes the length)."""
    pad = (-len(name)) % 4
    del body[56:]
    body += name + bytes(pad)


class HostileFields(unittest.TestCase):
    """Recovery files whose fields were changed with the packet MD5 fixed,
    as a hostile creator would write them: verify and repair give a
    documented exit code, write nothing outside the data directory, and
    verify changes nothing."""

    # (label, packet type, which packet of that type, change of the body, value)
    CASES = [
        ("block size 0", TYPE_MAIN, 0, set_field("<Q", 0), 0),
        ("block size 3", TYPE_MAIN, 0, set_field("<Q", 0), 3),
        ("block size 4", TYPE_MAIN, 0, set_field("<Q", 0), 4),
        ("block size 2^62", TYPE_MAIN, 0, set_field("<Q", 0), 1 << 62),
        ("block size 2^64-4", TYPE_MAIN, 0, set_field("<Q", 0), (1 << 64) - 4),
        ("recoverable count 0", TYPE_MAIN, 0, set_field("<I", 8), 0),
        ("recoverable count beyond the ids", TYPE_MAIN, 0, set_field("<I", 8), 1000),
        ("recoverable count 2^32-1", TYPE_MAIN, 0, set_field("<I", 8), 0xFFFFFFFF),
        ("file length 0", TYPE_DESC, 0, set_field("<Q", 48), 0),
        ("file length 1", TYPE_DESC, 0, set_field("<Q", 48), 1),
        ("file length 2^40", TYPE_DESC, 0, set_field("<Q", 48), 1 << 40),
        ("file length 2^64-1", TYPE_DESC, 0, set_field("<Q", 48), (1 << 64) - 1),
        ("name ../escape.bin", TYPE_DESC, 0, replace_name, b"../escape.bin"),
        ("name ../outside/keep", TYPE_DESC, 1, replace_name, b"../outside/keep"),
        ("name a/../../escape", TYPE_DESC, 0, replace_name, b"a/../../escape"),
        ("absolute name", TYPE_DESC, 0, replace_name, None),
        ("empty name", TYPE_DESC, 0, replace_name, b""),
        ("name ..", TYPE_DESC, 0, replace_name, b".."),
        ("name of a directory", TYPE_DESC, 0, replace_name, b"sub"),
        ("name of another file", TYPE_DESC, 0, replace_name, b"b.bin"),
        ("name of the index file", TYPE_DESC, 0, replace_name, b"t.par2"),
        ("recovery exponent 65535", TYPE_RECV, 0, set_field("<I", 0), 65535),
        ("recovery exponent of another block", TYPE_RECV, 1, set_field("<I", 0), 0),
        ("block checksum entry changed", TYPE_IFSC, 0, set_field("<I", 16 + 16), 12345),
    ]

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="par2rthostile")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.work = os.path.join(self.root, "work")

    def make_set(self):
        shutil.rmtree(self.root)
        os.makedirs(os.path.join(self.work, "sub"))
        os.makedirs(os.path.join(self.root, "outside"))
        with open(os.path.join(self.root, "outside", "keep"), "wb") as f:
            f.write(b"keep")
        rng = random.Random(7)
        files = {"a.bin": rng.randbytes(5000), "b.bin": rng.randbytes(3000), "sub/c.bin": rng.randbytes(2100)}
        for name, data in files.items():
            with open(os.path.join(self.work, name), "wb") as f:
                f.write(data)
        log = []
        rc = run_tool(["c", "-q", "-c10", "-n3", "-s1024", "t.par2"] + sorted(files), self.work, log)[0]
        self.assertEqual(rc, OK, log)
        os.remove(os.path.join(self.work, "a.bin"))  # something to repair
        return files

    def hostile_copies(self, ptype, which, change, value):
        """Applies the change to that packet in every recovery file."""
        if value is None:
            value = os.path.join(self.root, "abs-escape").encode()
        for name in os.listdir(self.work):
            if not name.endswith(".par2"):
                continue
            path = os.path.join(self.work, name)
            with open(path, "rb") as f:
                data = bytearray(f.read())
            out = bytearray()
            last = 0
            seen = {}
            for offset, t, body in parse_packets(bytes(data)):
                if t != ptype:
                    continue
                key = packet_key(t, body)
                index = seen.setdefault(key, len(seen))
                if index != which:
                    continue
                body = bytearray(body)
                change(body, value)
                packet = bytearray(data[offset:offset + 64]) + body
                struct.pack_into("<Q", packet, 8, len(packet))
                rehash(packet, 0)
                out += data[last:offset] + packet
                last = offset + 64 + len(parse_packets(bytes(data[offset:]))[0][2])
            out += data[last:]
            with open(path, "wb") as f:
                f.write(bytes(out))

    def test_hostile_fields(self):
        for label, ptype, which, change, value in self.CASES:
            with self.subTest(label):
                self.make_set()
                self.hostile_copies(ptype, which, change, value)
                log = []
                before = snapshot(self.work)
                rc = run_tool(["v", "t.par2"], self.work, log, hostile=True)[0]
                self.assertIn(rc, (OK, CAN_REPAIR, CANNOT_REPAIR, MISSING_CRITICAL, IO_FAILURE, 8), log)
                self.assertEqual(snapshot(self.work), before, log)
                rc = run_tool(["r", "t.par2"], self.work, log, hostile=True)[0]
                self.assertEqual(sorted(os.listdir(self.root)), ["outside", "work"], log)
                self.assertEqual(os.listdir(os.path.join(self.root, "outside")), ["keep"], log)
                with open(os.path.join(self.root, "outside", "keep"), "rb") as f:
                    self.assertEqual(f.read(), b"keep", log)
                for name, content in before.items():
                    if name.endswith("/") or name == "a.bin":
                        continue
                    # Replaced files live on as backups: no content is lost.
                    kept = [k for k, c in snapshot(self.work).items() if c == content]
                    self.assertTrue(kept, "%s lost: %s" % (name, log))


class Regressions(unittest.TestCase):
    """Small fixtures of faults the campaign found."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="par2rtreg")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.log = []

    def write(self, name, data):
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(data)

    def run_tool(self, *args):
        return run_tool(list(args), self.root, self.log)

    def write_tree(self, files):
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(self.root, name)), exist_ok=True)
            self.write(name, data)

    def assert_contents(self, files):
        for name, data in files.items():
            with open(os.path.join(self.root, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_zero_blocks_of_a_swapped_file_are_all_found(self):
        """(seed 1003) Files of zeros share one block key. A damaged target
        holding the short all-zero file was given the expected next full
        zero block of another file at its end, where it never counts as
        present, so every byte was there and verify still said that repair
        was impossible, depending on the order the files were scanned in.
        With several file threads a zero block could also stay without a
        place when its window had been credited to an identical one."""
        files = {"b.bin": bytes(4000), "a.dat": random.Random(1).randbytes(3000), "z.tar": bytes(1285)}
        for name, data in files.items():
            self.write(name, data)
        self.assertEqual(self.run_tool("c", "-q", "-c0", "-s832", "t.par2", *sorted(files))[0], OK)
        os.rename(os.path.join(self.root, "a.dat"), os.path.join(self.root, "x"))
        os.rename(os.path.join(self.root, "z.tar"), os.path.join(self.root, "a.dat"))
        os.rename(os.path.join(self.root, "x"), os.path.join(self.root, "z.tar"))
        # The verdict must not depend on the order the file threads scan in.
        for threads in ("-T1", "-T3", "-T3", "-T3", "-T3", "-T3", "-T3", "-T3", "-T3"):
            self.assertEqual(self.run_tool("v", threads, "t.par2")[0], CAN_REPAIR, "\n".join(self.log))
        self.assertEqual(self.run_tool("r", "-T3", "t.par2")[0], OK, "\n".join(self.log))
        for name, data in files.items():
            with open(os.path.join(self.root, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_zero_files_of_several_lengths_with_a_swapped_pair(self):
        """Files of zeros of several lengths share one block key; "f2.dat"
        and "f6.txt" are swapped, so the zeros of "f6.txt" lie only in
        "f2.dat", which is walked as blocks of "f3.txt" and "f4.bin". The
        windows found there must end with the blocks of "f6.txt" whichever
        file's scan takes its own blocks first (dealing them out again kept
        a complete file's block where "f6.txt" needed the window)."""
        rng = random.Random(2101)
        files = {"f0.bin": rng.randbytes(291), "f1.bin": bytes(135), "f2.dat": rng.randbytes(257),
                 "f3.txt": bytes(265), "f4.bin": bytes(25), "f5.txt": rng.randbytes(336), "f6.txt": bytes(315)}
        for name, data in files.items():
            self.write(name, data)
        self.assertEqual(self.run_tool("c", "-q", "-c0", "-s64", "t.par2", *sorted(files))[0], OK)
        self.write("f2.dat", files["f6.txt"])
        self.write("f6.txt", files["f2.dat"])
        for threads in ("-T1", "-T8", "-T8", "-T8", "-T8", "-T8", "-T8", "-T8", "-T8", "-T3", "-T3", "-T3"):
            self.assertEqual(self.run_tool("v", threads, "t.par2")[0], CAN_REPAIR, "\n".join(self.log))
        self.assertEqual(self.run_tool("r", "-T8", "t.par2")[0], OK, "\n".join(self.log))
        for name, data in files.items():
            with open(os.path.join(self.root, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_intact_files_with_identical_blocks_and_lost_block_checksums(self):
        """(seeds 8061, 20153) Every data file is intact, only the block
        checksum packet of "0.txt" is lost. Its scan credited the zero blocks
        it holds to "a.bin", whose own scan then found them taken: both were
        called damaged and verify said repair was impossible ("You need 10
        more recovery blocks"), although both files match their descriptions
        whole; with several file threads the result changed from run to
        run."""
        files = {"0.txt": bytes(640), "a.bin": bytes(1280), "m.dat": random.Random(3).randbytes(1000)}
        for name, data in files.items():
            self.write(name, data)
        self.assertEqual(self.run_tool("c", "-q", "-c0", "-s64", "t.par2", *sorted(files))[0], OK)
        index = os.path.join(self.root, "t.par2")
        with open(index, "rb") as f:
            data = bytearray(f.read())
        ids = {name: fid for fid, (name, _) in SetLayout({"t.par2": bytes(data)}).descs.items()}
        lost = [offset for offset, ptype, body in parse_packets(bytes(data))
                if ptype == TYPE_IFSC and body[:16] == ids["0.txt"]]
        self.assertEqual(len(lost), 1)
        data[lost[0] + 84] ^= 0xFF
        self.write("t.par2", bytes(data))
        for threads in ("-T1", "-T3", "-T3", "-T3", "-T3", "-T3", "-T3", "-T3", "-T3"):
            self.assertEqual(self.run_tool("v", threads, "t.par2")[0], OK, "\n".join(self.log))

    def test_link_to_another_file_is_not_renamed_into_place(self):
        """(seeds 170030, 170191) "dir/c" was replaced by a relative link to
        the intact "sub/p.jpg", and "deep/a.bin" holds the contents of
        "dir/c". Verify took the link as the complete copy of "sub/p.jpg" and
        called the real, intact file "no data found" (the order of the scans
        decided which of the two names of one file got the credit). Repair
        then moved the intact file aside and read its data through the link,
        which by then led to the new file being written: "Repair Failed.",
        exit 5 after verify said 1. A file's own target now displaces a copy
        found under another name."""
        rng = random.Random(1)
        files = {"deep/a.bin": rng.randbytes(3000), "dir/c": rng.randbytes(2000), "sub/p.jpg": rng.randbytes(2500)}
        self.write_tree(files)
        self.assertEqual(self.run_tool("c", "-q", "-c6", "-s1024", "t.par2", *sorted(files))[0], OK)
        self.write("deep/a.bin", files["dir/c"])
        os.remove(os.path.join(self.root, "dir/c"))
        os.symlink("../sub/p.jpg", os.path.join(self.root, "dir/c"))
        for threads in ("-T1", "-T3", "-T3", "-T3"):
            self.assertEqual(self.run_tool("v", threads, "t.par2")[0], CAN_REPAIR, "\n".join(self.log))
        self.assertEqual(self.run_tool("r", "-T1", "t.par2")[0], OK, "\n".join(self.log))
        self.assert_contents(files)

    def test_link_to_a_file_holding_its_data_is_replaced_by_that_file(self):
        """(seed 31262) "sub/a.bin" was replaced by a link to "dir/c", and
        "dir/c" holds the contents of "sub/a.bin". Verify rightly found
        "sub/a.bin" through the link, but the repair moved "dir/c" aside and
        then read the link, which by then led to the new "dir/c" being
        written: "Repair Failed.", exit 5 after verify said 1. The link now
        goes with the file it led to, which comes back under its name."""
        rng = random.Random(2)
        files = {"dir/c": rng.randbytes(2500), "sub/a.bin": rng.randbytes(1800)}
        for purge in ([], ["-p"]):
            with self.subTest(purge=purge):
                shutil.rmtree(self.root)
                os.mkdir(self.root)
                self.write_tree(files)
                self.assertEqual(self.run_tool("c", "-q", "-c4", "-s1024", "t.par2", *sorted(files))[0], OK)
                self.write("dir/c", files["sub/a.bin"])
                os.remove(os.path.join(self.root, "sub/a.bin"))
                os.symlink("../dir/c", os.path.join(self.root, "sub/a.bin"))
                self.assertEqual(self.run_tool("v", "t.par2")[0], CAN_REPAIR, "\n".join(self.log))
                self.assertEqual(self.run_tool("r", *purge, "t.par2")[0], OK, "\n".join(self.log))
                self.assert_contents(files)
                self.assertFalse(any(os.path.islink(os.path.join(self.root, name)) for name in files))

    def test_link_through_a_damaged_link_is_replaced_by_a_file(self):
        """(seed 133719) "notes.txt" and "z.tar" hold the same data;
        "b.dat" was replaced by a link to "z.tar", and "notes.txt" by a link
        to "b.dat". "notes.txt" read right through the two links, but once
        the repair had moved the damaged link "b.dat" aside it led to the new
        "b.dat" being written: "Repair Failed.". It now goes with the link
        moved aside, and is made again from what it read."""
        rng = random.Random(4)
        same = rng.randbytes(2100)
        files = {"b.dat": rng.randbytes(1500), "notes.txt": same, "z.tar": same}
        self.write_tree(files)
        self.assertEqual(self.run_tool("c", "-q", "-c4", "-s1024", "t.par2", *sorted(files))[0], OK)
        for link, destination in (("b.dat", "z.tar"), ("notes.txt", "b.dat")):
            os.remove(os.path.join(self.root, link))
            os.symlink(destination, os.path.join(self.root, link))
        self.assertEqual(self.run_tool("v", "t.par2")[0], CAN_REPAIR, "\n".join(self.log))
        self.assertEqual(self.run_tool("r", "t.par2")[0], OK, "\n".join(self.log))
        self.assert_contents(files)
        self.assertFalse(any(os.path.islink(os.path.join(self.root, name)) for name in files))


if __name__ == "__main__":
    unittest.main()
