"""PAR 2.0 verify finds every block a damaged data file holds: identical
blocks (zeros above all) are each found once per file, a window that holds
only blocks the scan found already is slid over byte by byte, a block
jumped over at its own place is found there after the scan, and a place
holds an identical block only as far as its bytes were compared. The examples
come with their result lines and exit codes and are repaired; a seeded
campaign then checks the "Found N of M" and available counts of random
files made of a few distinct blocks against a reference scanner written
from the rules."""
import os
import random
import tempfile
import unittest

from e2e_support import VerifyCase, result_lines, run_tool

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


class IdenticalBlocks(VerifyCase):
    """Blocks of several files of the set with the same content."""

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


class ModelSet:
    """The blocks of the set, each key with its identical blocks in load
    order (the files of the sets below share no block, so the order of the
    files does not matter)."""

    def __init__(self, files, bs):
        self.bs = bs
        self.nodes = {}
        self.bykey = {}
        for name, content in files.items():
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
    per block at most), counted as verify counts them. With skipleaway
    (data skipping), only the positions about that far from where the next
    block would start are tried; the rest is jumped over."""
    bs = model.bs
    size = len(data)
    found, offsets = set(), set()
    window = bs
    if skipleaway is not None and skipleaway < bs // 2 + 1:
        window = min(bs, 2 * skipleaway)
    skip = bs - window

    def lookup(suggested, offset):
        remaining = size - offset
        held = data[offset:offset + bs].ljust(bs, b"\0")

        def fits(node):
            return remaining >= bs or remaining == node.length

        if suggested in found:
            suggested = None
        suggestion = False
        if suggested is not None:
            if suggested.next is not None:
                suggestion = held == suggested.key
            elif remaining >= suggested.length and \
                    data[offset:offset + suggested.length].ljust(bs, b"\0") == suggested.key:
                return suggested  # a short last block, whatever follows it
        group = model.bykey.get(held, [])
        if len(group) > 1:
            # Identical blocks: the expected next one, else the one whose own
            # place this is, else the first, of those not found yet and that
            # fit the rest of the file.
            eligible = [n for n in group if n not in found and fits(n)]
            if suggestion and suggested in eligible:
                return suggested
            for node in eligible:
                if node.record == owner and node.offset == offset:
                    return node
            return eligible[0] if eligible else None
        if group and group[0] not in found and fits(group[0]):
            return group[0]
        return None

    suggested, offset, unmatched = None, 0, window // 2
    while offset < size:
        node = lookup(suggested, offset)
        if node is None:
            suggested, offset = None, offset + 1
            if skip:
                unmatched += 1
                if unmatched >= window and offset < size:
                    offset, unmatched = min(offset + skip, size), 0
            continue
        found.add(node)
        offsets.add(offset)
        suggested, offset, unmatched = node.next, offset + node.length, window // 2
    # Blocks not found, at their own places, unless the scan matched a
    # window there already.
    for node in model.nodes[owner]:
        if node in found or node.offset in offsets or size < node.offset + node.length:
            continue
        if data[node.offset:node.offset + node.length].ljust(bs, b"\0") == node.key:
            found.add(node)
    return len(found)


def expected_lines(model, originals, damaged, skipleaway):
    """The per-file lines and the available count verify must give."""
    lines, available = [], 0
    for name, original in originals.items():
        data = damaged[name]
        blocks = len(model.nodes[name])
        if data == original:
            lines.append('Target: "%s" - found.' % name)
            available += blocks
        elif not data:
            lines.append('Target: "%s" - empty.' % name)
        else:
            count = model_scan(model, name, data, skipleaway)
            if count == 0:
                lines.append('File: "%s" - no data found.' % name)
            else:
                lines.append('Target: "%s" - damaged. Found %d of %d data blocks.' % (name, count, blocks))
            available += count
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


class ModelCampaign(unittest.TestCase):
    """Random files against the reference scanner: one file whose blocks
    repeat (zeros among them), and several files that share no block."""
    CASES = int(os.environ.get("PAR2_SCAN_MODEL_CASES", "100"))
    SEED = int(os.environ.get("PAR2_SCAN_MODEL_SEED", "1"))

    def run_case(self, seed, files):
        rng = random.Random(seed * 7919)
        bs = files.pop("_bs")
        zerofile = files.pop("_zeros")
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
                damaged[name] = damage(rng, files[name], bs, zeros=(name == zerofile))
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
            files = {"f.bin": random_file(rng, bs, alphabet), "_bs": bs, "_zeros": "f.bin"}
            with self.subTest(seed=seed):
                self.run_case(seed, files)

    def test_files_without_shared_blocks(self):
        for seed in range(self.SEED, self.SEED + self.CASES // 2):
            rng = random.Random(100000 + seed)
            bs = rng.choice([64, 128, 256])
            files = {"_bs": bs, "_zeros": "a.bin"}
            for i, name in enumerate(["a.bin", "b.bin", "c.bin"][:rng.randint(2, 3)]):
                # Zeros only in the first file: no block key is shared.
                alphabet = [rng.randbytes(bs) for _ in range(rng.randint(1, 3))]
                if i == 0:
                    alphabet.append(bytes(bs))
                files[name] = random_file(rng, bs, alphabet)
            with self.subTest(seed=seed):
                self.run_case(100000 + seed, files)


if __name__ == "__main__":
    unittest.main()
