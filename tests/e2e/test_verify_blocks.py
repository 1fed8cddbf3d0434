"""PAR 2.0 verify finds every block the data holds: identical blocks (zeros
above all) are each found once per file, a window that holds only blocks the
scan found already is slid over byte by byte, a block jumped over at its own
place is found there after the scan, a block of a missing or damaged file is
read from an identical block found elsewhere (a copy of the file, a
directory stored under the name of a link to it), and a place holds an
identical block only as far as its bytes were compared. The examples come with
their result lines and exit codes and are repaired; a seeded campaign then
checks the "Found N of M" and available counts of random files made of a few
distinct blocks against a reference scanner written from the rules."""
import hashlib
import os
import random
import struct
import tempfile
import unittest

from e2e_support import VerifyCase, payload, result_lines, run_tool

BLOCK = 4096


class Examples(VerifyCase):
    """One data file, damaged: verify's lines and exit code, then repair
    restores the file."""

    def check(self, original, damaged, recovery, lines, code=1):
        for name in os.listdir(self.dir):
            os.remove(self.path(name))
        self.write("f.bin", original)
        self.make_set(["f.bin"], block=BLOCK, recovery=max(recovery, 1))
        if recovery == 0:
            for name in self.recovery_files():
                if name != "t.par2":
                    os.remove(self.path(name))
        self.write("f.bin", damaged)
        rc, out, err = self.verify("t.par2")
        for line in lines:
            self.assertLine(out, line)
        self.assertEqual(rc, code, out)
        self.run_tool("r", "-q", "t.par2", check=0)
        self.assertEqual(self.read("f.bin"), original)

    def test_identical_blocks_are_found_once_each(self):
        rng = random.Random(5)
        z = bytes(BLOCK)
        r0, r6, r1, r2 = (rng.randbytes(BLOCK) for _ in range(4))
        u = bytes(3584) + rng.randbytes(512)
        zeros_then_u = r0 + 4 * z + u + r6
        inserted = r0 + bytes(512) + zeros_then_u[BLOCK:]
        cases = [
            # 512 zeros inserted after the first block: the window after the
            # four zero blocks holds zeros only, and the block ending in
            # random bytes begins 512 bytes later.
            ("inserted zeros", zeros_then_u, inserted, 2,
             ['Target: "f.bin" - damaged. Found 7 of 7 data blocks.',
              "You have 7 out of 7 data blocks available.", "You have an excess of 2 recovery blocks."]),
            ("inserted zeros, no volumes", zeros_then_u, inserted, 0,
             ["You have 7 out of 7 data blocks available.", "Repair is possible."]),
            # More zero windows than zero blocks: each block counts once.
            ("zeros appended", r1 + 4 * z + r2, r1 + 4 * z + r2 + 2 * z, 2,
             ['Target: "f.bin" - damaged. Found 6 of 6 data blocks.',
              "You have 6 out of 6 data blocks available."]),
            ("a zero block inserted before", z + z + r1, z + z + z + r1, 2,
             ['Target: "f.bin" - damaged. Found 3 of 3 data blocks.',
              "You have 3 out of 3 data blocks available."]),
        ]
        for label, original, damaged, recovery, lines in cases:
            with self.subTest(label):
                self.check(original, damaged, recovery, lines)

    def test_block_jumped_over_at_its_own_place(self):
        """Blocks 25 to 36 also stand 1000 bytes into block 4. With block 4
        damaged the scan finds them there first, jumps twelve blocks and
        lands 1000 bytes into block 16, which is intact at its own place."""
        data = bytearray(random.Random(7).randbytes(40 * BLOCK))
        segment = bytes(data[25 * BLOCK:37 * BLOCK])
        data[4 * BLOCK + 1000:4 * BLOCK + 1000 + len(segment)] = segment
        damaged = bytearray(data)
        damaged[4 * BLOCK + 10] ^= 0xFF
        self.check(bytes(data), bytes(damaged), 1,
                   ['Target: "f.bin" - damaged. Found 39 of 40 data blocks.',
                    "You have 39 out of 40 data blocks available.", "Repair is possible."])


class IdenticalFiles(VerifyCase):
    """Files of the set that hold the same blocks: those of a missing or
    damaged one are read from the one present, so that the repair needs no
    recovery block for them."""

    def test_a_copy_lost_or_cut_short_is_read_from_the_one_present(self):
        a, c = payload(11, 100000), payload(12, 50000)
        damaged = bytearray(a)
        damaged[3 * 4096 + 5] ^= 0xFF
        # (what, the data files then, extra files, lines): the per-file line
        # says what the file holds; the count what the data holds.
        cases = [
            ("copy missing", {"a.dat": a}, [],
             ['Target: "b.dat" - missing.', "You have 63 out of 63 data blocks available.",
              "None of the recovery blocks will be used for the repair."]),
            ("copy cut short", {"a.dat": a, "b.dat": a[:50000]}, [],
             ['Target: "b.dat" - damaged. Found 12 of 25 data blocks.', "You have 63 out of 63 data blocks available.",
              "None of the recovery blocks will be used for the repair."]),
            # The blocks are read from the damaged original once it is moved aside.
            ("copy missing, original damaged", {"a.dat": bytes(damaged)}, [],
             ['Target: "a.dat" - damaged. Found 24 of 25 data blocks.', "You have 61 out of 63 data blocks available.",
              "2 recovery blocks will be used to repair."]),
            # The blocks are read from the copy renamed to a.dat.
            ("both missing, a copy under another name", {"x.dat": a}, ["x.dat"],
             ['File: "x.dat" - is a match for "a.dat".', "You have 63 out of 63 data blocks available.",
              "None of the recovery blocks will be used for the repair."]),
        ]
        files = {"a.dat": a, "b.dat": a, "c.dat": c}
        for label, present, extra, lines in cases:
            with self.subTest(label):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                for name, data in files.items():
                    self.write(name, data)
                self.run_tool("c", "-q", "-s4096", "-r5", "s.par2", "a.dat", "b.dat", "c.dat", check=0)
                os.remove(self.path("a.dat"))
                os.remove(self.path("b.dat"))
                for name, data in present.items():
                    self.write(name, data)
                rc, out, err = self.run_tool("v", "s.par2", *extra)
                for line in lines + ["Repair is possible."]:
                    self.assertLine(out, line)
                self.assertEqual(rc, 1, out + err)
                if any("None of the recovery blocks" in line for line in lines):
                    # Without a single recovery block, the repair still restores the copies.
                    for name in os.listdir(self.dir):
                        if name.startswith("s.vol"):
                            os.remove(self.path(name))
                self.run_tool("r", "-q", "s.par2", *extra, check=0)
                self.assert_contents(files)

    def test_a_linked_directory_whose_link_is_gone_is_rebuilt_from_the_real_one(self):
        files = self.make_files({"d/real/f.bin": 30000, "d/real/g.bin": 5000})
        os.symlink("real", self.path("d", "alias"))
        self.run_tool("c", "-q", "-R", "-s1024", "-c0", "d/s.par2", "d", check=0)
        os.remove(self.path("d", "alias"))
        rc, out, err = self.run_tool("v", "d/s.par2")
        self.assertLine(out, 'Target: "alias/f.bin" - missing.')
        self.assertLine(out, "You have 70 out of 70 data blocks available.")
        self.assertLine(out, "Repair is possible.")
        self.assertEqual(rc, 1, out + err)
        self.run_tool("r", "-q", "d/s.par2", check=0)
        self.assertFalse(os.path.islink(self.path("d", "alias")))
        self.assert_contents(files)
        self.assert_contents({name.replace("real", "alias"): data for name, data in files.items()})

    def test_a_short_block_matched_alone_holds_no_full_block(self):
        """A full block ending in zeros shares its key with a short last
        block of the same leading bytes. Where only the short one was
        matched, through the block before it, the bytes after it were never
        compared: the full block must not be taken as lying there. (It was,
        once the windows were dealt out again after the scans: the repair
        then used one recovery block too few, wrote the garbage into the
        rebuilt file and failed.)"""
        rng = random.Random(5)

        def block(length):
            return bytes(b | 1 for b in rng.randbytes(length))
        r1, r2, r3, head = block(64), block(64), block(64), block(30)
        files = {"a.bin": r1 + head, "b.bin": r2 + head + bytes(34) + r3}
        for name, data in files.items():
            self.write(name, data)
        self.run_tool("c", "-q", "-s64", "-c3", "t.par2", "a.bin", "b.bin", check=0)
        for name in files:
            os.remove(self.path(name))
        self.write("head.dat", head)
        self.write("garbage.dat", r1 + head + block(100))
        for threads in ("-T1", "-T2"):
            with self.subTest(threads):
                rc, out, err = self.run_tool("v", threads, "t.par2", "head.dat", "garbage.dat")
                self.assertLine(out, "You have 2 out of 5 data blocks available.")
                self.assertLine(out, "3 recovery blocks will be used to repair.")
                self.assertEqual(rc, 1, out + err)
        self.run_tool("r", "-q", "t.par2", "head.dat", "garbage.dat", check=0)
        self.assert_contents(files)


# --- the reference scanner -----------------------------------------------------------


class Node:
    """One block of a file of the set: its content filled with zeros to the
    block size (what the set stores hashes of), its length and offset."""

    def __init__(self, record, index, key, length, offset):
        self.record, self.index, self.key, self.length, self.offset = record, index, key, length, offset
        self.next = None


def file_id(name, content):
    """A file's id: the MD5 of its first 16384 bytes' MD5, its length and
    its name."""
    head = hashlib.md5(content[:16384]).digest()
    return hashlib.md5(head + struct.pack("<Q", len(content)) + name.encode()).digest()


class ModelSet:
    """The blocks of the set, each key with its identical blocks in load
    order: the order of the files in the set, by file id (compared from the
    last byte)."""

    def __init__(self, files, bs):
        self.bs = bs
        self.nodes = {}
        self.bykey = {}
        for name in sorted(files, key=lambda n: file_id(n, files[n])[::-1]):
            content = files[name]
            nodes = []
            for index, offset in enumerate(range(0, len(content), bs)):
                piece = content[offset:offset + bs]
                node = Node(name, index, piece.ljust(bs, b"\0"), len(piece), offset)
                if nodes:
                    nodes[-1].next = node
                nodes.append(node)
                self.bykey.setdefault(node.key, []).append(node)
            self.nodes[name] = nodes


def model_scan(model, owner, data, skipleaway=None):
    """The scan of data as the target of owner: the blocks it finds (one
    per block at most), as verify counts them, the file of the first of
    them, whether blocks of other files followed it, and for each content
    found the most bytes of it compared at one place (the window's bytes
    in the file where the whole window matched, else the block's own). With
    skipleaway (data skipping), only the positions about that far from
    where the next block would start are tried; the rest is jumped over."""
    bs = model.bs
    size = len(data)
    found, offsets, held = set(), set(), {}
    hint = [owner]  # the owner's file, then that of the first block found
    window = bs
    if skipleaway is not None and skipleaway < bs // 2 + 1:
        window = min(bs, 2 * skipleaway)
    skip = bs - window

    def lookup(suggested, offset):
        """The block found at offset and the bytes compared there."""
        remaining = size - offset
        whole = min(bs, remaining)
        window_key = data[offset:offset + bs].ljust(bs, b"\0")

        def fits(node):
            return remaining >= bs or remaining == node.length

        if suggested in found:
            suggested = None
        suggestion = False
        if suggested is not None:
            if suggested.next is not None:
                suggestion = window_key == suggested.key
            elif remaining >= suggested.length and \
                    data[offset:offset + suggested.length].ljust(bs, b"\0") == suggested.key:
                return suggested, suggested.length  # a short last block, whatever follows it
        group = model.bykey.get(window_key, [])
        if len(group) > 1:
            # Identical blocks: the expected next one, else the one whose own
            # place this is, else the hint file's first, else the first, of
            # those not found yet and that fit the rest of the file.
            eligible = [n for n in group if n not in found and fits(n)]
            if suggestion and suggested in eligible:
                return suggested, whole
            for node in eligible:
                if node.record == owner and node.offset == offset:
                    return node, whole
            for node in eligible:
                if node.record == hint[0]:
                    return node, whole
            return (eligible[0], whole) if eligible else (None, 0)
        if group and group[0] not in found and fits(group[0]):
            return group[0], whole
        return None, 0

    def record(node, compared):
        found.add(node)
        held[node.key] = max(held.get(node.key, 0), compared)

    several = False
    suggested, offset, unmatched = None, 0, window // 2
    while offset < size:
        node, compared = lookup(suggested, offset)
        if node is None:
            suggested, offset = None, offset + 1
            if skip:
                unmatched += 1
                if unmatched >= window and offset < size:
                    offset, unmatched = min(offset + skip, size), 0
            continue
        if not found:
            hint[0] = node.record
        elif node.record != hint[0]:
            several = True
        record(node, compared)
        offsets.add(offset)
        suggested, offset, unmatched = node.next, offset + node.length, window // 2
    # Blocks not found, at their own places, unless the scan matched a
    # window there already.
    credited = set()
    for node in model.nodes[owner]:
        if node in found or node.offset in offsets or size < node.offset + node.length:
            continue
        if data[node.offset:node.offset + node.length].ljust(bs, b"\0") == node.key:
            credited.add(node)
    if credited:
        if not found:
            hint[0] = owner
        several = several or hint[0] != owner
        for node in credited:
            record(node, node.length)
    return found, held, hint[0], several


def expected_lines(model, originals, damaged, skipleaway):
    """The per-file lines and the available count verify must give. A
    missing file is None. The lines say what each file holds; a block
    counts as available when its content was found anywhere with all of
    its bytes compared (a full block ending in zeros and a short last block
    share their key: where only the short one matched, the bytes after it
    may be anything)."""
    lines, held = [], {}

    def add(found):
        for key, compared in found:
            held[key] = max(held.get(key, 0), compared)

    for name, original in originals.items():
        data = damaged[name]
        if data == original:
            lines.append('Target: "%s" - found.' % name)
            add((node.key, node.length) for node in model.nodes[name])
        elif data is None:
            lines.append('Target: "%s" - missing.' % name)
        elif not data:
            lines.append('Target: "%s" - empty.' % name)
        else:
            here, compared, first, several = model_scan(model, name, data, skipleaway)
            if not here:
                lines.append('File: "%s" - no data found.' % name)
            elif several:
                lines.append('Target: "%s" - damaged, found %d data blocks from several target files.'
                             % (name, len(here)))
            else:
                lines.append('Target: "%s" - damaged. Found %d of %d data blocks%s.'
                             % (name, len(here), len(model.nodes[first]),
                                "" if first == name else ' from "%s"' % first))
            add(compared.items())
    available = sum(1 for nodes in model.nodes.values() for node in nodes
                    if node.length <= held.get(node.key, 0))
    return lines, available


# --- random files and damage -------------------------------------------------------------


def random_file(rng, bs, alphabet):
    """Whole blocks drawn from a few distinct ones, and often a short last
    block cut from one of them."""
    blocks = [rng.choice(alphabet) for _ in range(rng.randint(1, 24))]
    content = b"".join(blocks)
    if rng.random() < 0.6:
        content += rng.choice(alphabet)[:rng.randint(1, bs - 1)]
    return content


def damage(rng, data, bs, zeros):
    """A few insertions, deletions and overwrites: random bytes, zeros (when
    zeros is set) or a copy of a piece of the file itself."""
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        length = rng.choice([1, 2, 3, bs // 2, bs - 1, bs, bs + 1, 2 * bs, rng.randint(1, 3 * bs)])
        kind = rng.choice(["random", "copy"] + (["zeros"] if zeros else []))
        if kind == "random":
            piece = rng.randbytes(length)
        elif kind == "zeros":
            piece = bytes(length)
        else:
            start = rng.randrange(len(data) + 1)
            piece = bytes(data[start:start + length]) or b"\x01"
        at = rng.randint(0, len(data))
        op = rng.choice(["insert", "insert", "delete", "overwrite", "truncate"])
        if op == "insert":
            data[at:at] = piece
        elif op == "delete":
            del data[at:at + length]
        elif op == "truncate":
            del data[at:]
        else:
            data[at:at + len(piece)] = piece
    return bytes(data)


def shared_files(rng, bs):
    """Two to four files over blocks they share (zeros and a few random
    ones) and blocks of their own: a whole copy of an earlier file, an
    earlier file cut at a block boundary or with blocks added after its
    whole blocks, or blocks drawn anew. A short last block is cut from zeros (which shares the key
    of the zero block) or from a block of the file's own, so that no block
    found only once in the set lies in two files."""
    shared = [bytes(bs)] + [rng.randbytes(bs) for _ in range(rng.randint(1, 3))]
    files = {}
    for name in ["a.bin", "b.bin", "c.bin", "d.bin"][:rng.randint(2, 4)]:
        own = [rng.randbytes(bs) for _ in range(rng.randint(1, 2))]
        earlier = [files[n] for n in sorted(files)]
        kind = rng.choice(["copy", "cut", "longer", "new", "new"]) if earlier else "new"
        if kind == "copy":
            files[name] = rng.choice(earlier)
            continue
        if kind == "cut":
            base = rng.choice(earlier)
            files[name] = base[:bs * rng.randint(1, max(1, len(base) // bs))] or base
            continue
        blocks = [rng.choice(shared + own) for _ in range(rng.randint(1, 12))]
        content = b"".join(blocks)
        if kind == "longer":
            # Added after whole blocks only: blocks added after a short
            # last block would hold pieces of blocks, unlike any block of
            # the set, in two files.
            base = rng.choice(earlier)
            content = base[:len(base) // bs * bs] + content
        if rng.random() < 0.6:
            content += rng.choice([bytes(bs), own[0]])[:rng.randint(1, bs - 1)]
        files[name] = content
    return files


def zero_damage_allowed(files, bs):
    """The files whose damage may write zeros: all of them, unless a single
    block of the set holds zeros, which a zero window in another file would
    find there (and which file's scan found it first would depend on the
    order of the scans)."""
    zero_blocks = [name for name, content in files.items()
                   for offset in range(0, len(content), bs)
                   if not content[offset:offset + bs].strip(b"\0")]
    if len(zero_blocks) == 1:
        return set(zero_blocks)
    return set(files)


class ModelCampaign(unittest.TestCase):
    """Random files against the reference scanner: one file whose blocks
    repeat (zeros among them), several files that share no block, and
    several files that do (whole copies, partial overlaps, zeros), some of
    them missing."""
    CASES = int(os.environ.get("PAR2_SCAN_MODEL_CASES", "100"))
    SEED = int(os.environ.get("PAR2_SCAN_MODEL_SEED", "1"))

    def run_case(self, seed, files, bs, zerofiles, deletion=0.0):
        """zerofiles: the files whose damage may write zeros; deletion: the
        chance of each damaged file to be missing instead."""
        rng = random.Random(seed * 7919)
        work = self.enterContext(tempfile.TemporaryDirectory(prefix="par2scanmodel"))
        for name, content in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        recovery = rng.randint(0, 6)
        rc, out, err = run_tool(["c", "-q", "-s%d" % bs, "-c%d" % recovery, "t.par2"] + sorted(files), work)
        self.assertEqual(rc, 0, err)
        damaged = dict(files)
        for name in files:
            if len(files) == 1 or rng.random() < 0.7:
                if deletion and rng.random() < deletion:
                    damaged[name] = None
                    os.remove(os.path.join(work, name))
                    continue
                damaged[name] = damage(rng, files[name], bs, zeros=(name in zerofiles))
            with open(os.path.join(work, name), "wb") as f:
                f.write(damaged[name])
        options = ["-T%d" % rng.choice([1, 2, 3, 8])]
        skipleaway = None
        if rng.random() < 0.25:
            skipleaway = rng.choice([64, 1, 3, bs // 4, bs // 2, bs])
            options += ["-N"] + ([] if skipleaway == 64 else ["-S%d" % skipleaway])
        model = ModelSet(files, bs)
        lines, available = expected_lines(model, files, damaged, skipleaway)
        total = sum(len(nodes) for nodes in model.nodes.values())
        rc, out, err = run_tool(["v"] + options + ["t.par2"], work)
        shown = result_lines(out)
        context = "seed %d, block size %d, %s\n%s" % (seed, bs, " ".join(options), out)
        for line in lines:
            self.assertIn(line, shown, context)
        if all(damaged[n] == files[n] for n in files):
            self.assertIn("All files are correct, repair is not required.", shown, context)
            self.assertEqual(rc, 0, context)
            return
        self.assertIn("You have %d out of %d data blocks available." % (available, total), shown, context)
        self.assertEqual(rc, 1 if recovery >= total - available else 2, context)
        if rc == 1:
            # The blocks were found where they are: the repair restores every file.
            rc, out, err = run_tool(["r", "-q"] + options + ["t.par2"], work)
            self.assertEqual(rc, 0, context + out + err)
            for name, content in files.items():
                with open(os.path.join(work, name), "rb") as f:
                    self.assertEqual(f.read(), content, context)

    def test_one_file_of_repeated_blocks(self):
        for seed in range(self.SEED, self.SEED + self.CASES):
            rng = random.Random(seed)
            bs = rng.choice([64, 128, 256, 512])
            alphabet = [bytes(bs)] + [rng.randbytes(bs) for _ in range(rng.randint(1, 3))]
            files = {"f.bin": random_file(rng, bs, alphabet)}
            with self.subTest(seed=seed):
                self.run_case(seed, files, bs, {"f.bin"})

    def test_files_without_shared_blocks(self):
        for seed in range(self.SEED, self.SEED + self.CASES // 2):
            rng = random.Random(100000 + seed)
            bs = rng.choice([64, 128, 256])
            files = {}
            for i, name in enumerate(["a.bin", "b.bin", "c.bin"][:rng.randint(2, 3)]):
                # Zeros only in the first file: no block key is shared.
                alphabet = [rng.randbytes(bs) for _ in range(rng.randint(1, 3))]
                if i == 0:
                    alphabet.append(bytes(bs))
                files[name] = random_file(rng, bs, alphabet)
            with self.subTest(seed=seed):
                self.run_case(100000 + seed, files, bs, {"a.bin"})

    def test_files_that_share_blocks(self):
        for seed in range(self.SEED, self.SEED + self.CASES // 2):
            rng = random.Random(200000 + seed)
            bs = rng.choice([64, 128, 256])
            files = shared_files(rng, bs)
            with self.subTest(seed=seed):
                self.run_case(200000 + seed, files, bs, zero_damage_allowed(files, bs), deletion=0.4)


if __name__ == "__main__":
    unittest.main()
