"""Create through the real binary: recovery file names under each scheme,
packet order and sizes, recovery data against an independent GF(2^16)
reference, and results that do not depend on passes, threads or the order
in which the files are named."""
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zlib
from array import array

from e2e_support import BINARY, ToolCase, can_mount_tmpfs, pp, run_tool

CREATOR_TEXT = b"Created by velmoran-solvane version 1.1.0."


# --- test-only GF(2^16) reference ------------------------------------------
def gf_mul(a, b):
    """a * b modulo x^16 + x^12 + x^3 + x + 1, one bit of b at a time."""
    product = 0
    while b:
        if b & 1:
            product ^= a
        b >>= 1
        a <<= 1
        if a & 0x10000:
            a ^= 0x1100B
    return product


def gf_pow2(exponent):
    result, base = 1, 2
    while exponent:
        if exponent & 1:
            result = gf_mul(result, base)
        base = gf_mul(base, base)
        exponent >>= 1
    return result


def input_logs(count):
    """L(n): the positive integers not divisible by 3, 5, 17 or 257."""
    logs, value = [], 0
    while len(logs) < count:
        value += 1
        if value % 3 and value % 5 and value % 17 and value % 257:
            logs.append(value)
    return logs


def reference_recovery(blocks, exponent):
    """Slice `exponent` over the input blocks (equal-length bytes)."""
    words = len(blocks[0]) // 2
    out = [0] * words
    for log, block in zip(input_logs(len(blocks)), blocks):
        coefficient = gf_pow2(log * exponent % 65535)
        low = [gf_mul(coefficient, v) for v in range(256)]
        high = [gf_mul(coefficient, v << 8) for v in range(256)]
        data = array("H", block)
        if sys.byteorder != "little":
            data.byteswap()
        for i, w in enumerate(data):
            out[i] ^= low[w & 0xFF] ^ high[w >> 8]
    result = array("H", out)
    if sys.byteorder != "little":
        result.byteswap()
    return result.tobytes()


def bit_length(value):
    return value.bit_length()


class CreateCase(ToolCase):
    PREFIX = "par2-create-"

    def make_file(self, name, size, seed, where=None):
        path = os.path.join(where or self.dir, name)
        with open(path, "wb") as f:
            f.write(random.Random(seed).randbytes(size))
        return path

    def run_tool(self, *args, cwd=None):
        return run_tool(args, cwd or self.dir)

    def create(self, *args, cwd=None):
        code, out, err = self.run_tool("c", *args, cwd=cwd)
        self.assertEqual(code, 0, out + err)
        return out

    def par2_files(self, where=None):
        return sorted(n for n in os.listdir(where or self.dir) if n.endswith(".par2"))

    def read(self, name, where=None):
        with open(os.path.join(where or self.dir, name), "rb") as f:
            return f.read()

    def all_par2_bytes(self, where):
        return {name: self.read(name, where) for name in self.par2_files(where)}

    # ----------------------------------------------------------------------
    def test_volume_names_per_scheme(self):
        # Ten source blocks of 4096 bytes: files of 4, 4 and 2 blocks.
        self.make_file("a", 4 * 4096, 1)
        self.make_file("b", 4 * 4096 - 100, 2)
        self.make_file("c", 2 * 4096, 3)
        cases = [
            (["-c10"], ["set.vol00+1.par2", "set.vol01+2.par2", "set.vol03+4.par2", "set.vol07+3.par2"]),
            (["-c10", "-n2"], ["set.vol00+4.par2", "set.vol04+6.par2"]),
            (["-c10", "-u", "-n3"], ["set.vol00+4.par2", "set.vol04+3.par2", "set.vol07+3.par2"]),
            (["-c10", "-l"], ["set.vol0+1.par2", "set.vol1+2.par2", "set.vol3+3.par2", "set.vol6+4.par2"]),
            (["-c3", "-f5", "-u", "-n3"], ["set.vol5+1.par2", "set.vol6+1.par2", "set.vol7+1.par2"]),
            # One volume left without blocks is written like an index file.
            (["-c3", "-n3"], ["set.vol0+1.par2", "set.vol1+2.par2", "set.vol3+0.par2"]),
        ]
        for options, volumes in cases:
            with self.subTest(options=options):
                for name in self.par2_files():
                    os.remove(os.path.join(self.dir, name))
                out = self.create("-s4096", *options, "set", "a", "b", "c")
                self.assertIn("Source block count: 10\n", out)
                self.assertEqual(self.par2_files(), sorted(volumes + ["set.par2"]))
                for name in volumes:
                    exponent, count = name[len("set.vol"):-len(".par2")].split("+")
                    slices = pp.find(pp.read_packets(os.path.join(self.dir, name)), pp.TYPE_RECVSLIC)
                    self.assertEqual([p.exponent for p in slices],
                                     list(range(int(exponent), int(exponent) + int(count))))

    def test_empty_volumes_sharing_a_name_are_refused_before_any_file_exists(self):
        # Five blocks over five doubling volumes: 1, 2, 2, 0, 0 -- the last two
        # would both be set.vol5+0.par2.
        self.make_file("a", 5 * 4096, 4)
        code, out, err = self.run_tool("c", "-s4096", "-c5", "-n5", "set", "a")
        self.assertEqual(code, 3, out + err)
        self.assertIn("set.vol5+0.par2", err)
        self.assertEqual(self.par2_files(), [])
        self.assertNotIn("Opening:", out)

    def expected_order(self, critical, count):
        """Packet types/ids of a recovery file with `count` slices, from the
        sorted critical packets (type, id) of the set."""
        order = []
        if count == 0:
            order.extend(critical)
        else:
            copies = bit_length(count)
            accumulator, cursor = 0, 0
            for _ in range(count):
                order.append((pp.TYPE_RECVSLIC, None))
                accumulator += len(critical) * copies
                while accumulator >= count:
                    order.append(critical[cursor])
                    cursor = (cursor + 1) % len(critical)
                    accumulator -= count
        order.append((pp.TYPE_CREATOR, None))
        return order

    def test_packet_order_sizes_and_identity(self):
        self.make_file("one.bin", 3 * 2048 + 17, 5)
        self.make_file("two.bin", 2048, 6)
        self.make_file("three.bin", 100, 7)
        self.create("-s2048", "-c7", "-n2", "set", "one.bin", "two.bin", "three.bin")
        index = pp.read_packets(os.path.join(self.dir, "set.par2"), resync=False)
        main = pp.find(index, pp.TYPE_MAIN)[0]
        # Sorted: main, descriptions by file id, slice checksums by file id,
        # ids compared from their last byte.
        ids = sorted(main.file_ids, key=lambda i: i[::-1])
        self.assertEqual(main.file_ids, ids)
        critical = ([(pp.TYPE_MAIN, None)] + [(pp.TYPE_FILEDESC, i) for i in ids] +
                    [(pp.TYPE_IFSC, i) for i in ids])
        set_id = pp.md5(bytes(main.body))
        self.assertEqual(main.set_id, set_id)

        for name in self.par2_files():
            with self.subTest(file=name):
                data = self.read(name)
                packets = pp.parse_packets(data, resync=False)
                # Whole packets, no gaps: the file is exactly their sum.
                self.assertEqual(sum(p.length for p in packets), len(data))
                self.assertTrue(all(p.hash_ok() and p.set_id == set_id for p in packets))
                count = 0 if name == "set.par2" else int(name.split("+")[1][:-5])
                got = [(p.type, None if p.type in (pp.TYPE_RECVSLIC, pp.TYPE_CREATOR, pp.TYPE_MAIN)
                        else bytes(p.body[:16])) for p in packets]
                self.assertEqual(got, self.expected_order(critical, count))
                for p in packets:
                    if p.type == pp.TYPE_RECVSLIC:
                        self.assertEqual(p.length, 68 + 2048)
                    if p.type == pp.TYPE_CREATOR:
                        self.assertEqual(p.length, 108)
                        self.assertEqual(p.creator_text, CREATOR_TEXT)

    def source_blocks(self, blocksize, where=None):
        """The input blocks in input-number order, zero-padded."""
        where = where or self.dir
        packets = pp.read_packets(os.path.join(where, "set.par2"))
        names = {bytes(p.file_id): p.name.decode() for p in pp.find(packets, pp.TYPE_FILEDESC)}
        blocks = []
        for fid in pp.find(packets, pp.TYPE_MAIN)[0].file_ids:
            data = self.read(names[fid], where)
            for at in range(0, len(data), blocksize):
                blocks.append(data[at:at + blocksize].ljust(blocksize, b"\0"))
        return blocks

    def recovery_slices(self, where=None):
        slices = {}
        for name in self.par2_files(where):
            for p in pp.find(pp.read_packets(os.path.join(where or self.dir, name)), pp.TYPE_RECVSLIC):
                slices[p.exponent] = bytes(p.body[4:])
        return slices

    def test_recovery_data_matches_the_reference(self):
        blocksize = 1024
        self.make_file("x.dat", 3 * blocksize, 8)
        self.make_file("y.dat", blocksize + 6, 9)  # short last block, zero-padded
        self.make_file("z.dat", 333, 10)
        for first in (0, 3):
            with self.subTest(first=first):
                for name in self.par2_files():
                    os.remove(os.path.join(self.dir, name))
                self.create("-s%d" % blocksize, "-c4", "-f%d" % first, "set", "x.dat", "y.dat", "z.dat")
                blocks = self.source_blocks(blocksize)
                self.assertEqual(len(blocks), 6)
                slices = self.recovery_slices()
                self.assertEqual(sorted(slices), list(range(first, first + 4)))
                for exponent, data in slices.items():
                    self.assertEqual(data, reference_recovery(blocks, exponent), exponent)
                if first == 0:
                    xor = bytearray(blocksize)
                    for block in blocks:
                        for i, byte in enumerate(block):
                            xor[i] ^= byte
                    self.assertEqual(slices[0], bytes(xor))

    def test_file_hashes_agree_with_the_data(self):
        # Hashes from the block reads of the first pass (a thread per file,
        # or in order with the block checksums on other threads than the
        # file MD5) and hashes at open time (no recovery data: on helper
        # threads for one file at a time, else on the file threads) all
        # describe the files exactly: short last blocks, a file of many
        # blocks, many files of one short block each.
        blocksize = 4096
        self.make_file("f", 5 * blocksize + 1, 11)
        self.make_file("g", 20000, 12)
        self.make_file("h", 97 * blocksize + 7, 14)
        tiny = ["t%02d" % i for i in range(40)]
        for i, name in enumerate(tiny):
            self.make_file(name, 1 + i * 211, 100 + i)
        runs = [
            ("file threads", ["-c3"], ["f", "g"]),
            ("in order", ["-c3", "-T1"], ["g", "f"]),
            ("one file", ["-c3"], ["h"]),
            ("several passes", ["-c300", "-m1"], ["f", "g"]),
            ("no recovery data, one file", ["-c0"], ["h"]),
            ("no recovery data, in order", ["-c0", "-T1"], ["f", "g"]),
            ("no recovery data, file threads", ["-c0", "-T2"], ["f", "g"]),
            ("tiny files in order", ["-c3", "-T1"], tiny),
            ("tiny files on file threads", ["-c3", "-T4"], tiny),
        ]
        for label, options, names in runs:
            where = tempfile.mkdtemp(dir=self.dir)
            for name in names:
                shutil.copy(os.path.join(self.dir, name), where)
            self.create("-s%d" % blocksize, *options, "set", *names, cwd=where)
            packets = pp.read_packets(os.path.join(where, "set.par2"))
            checksums = {bytes(p.body[:16]): p.entries for p in pp.find(packets, pp.TYPE_IFSC)}
            described = pp.find(packets, pp.TYPE_FILEDESC)
            self.assertEqual(sorted(d.name.decode() for d in described), sorted(names), label)
            for desc in described:
                with self.subTest(run=label, file=desc.name):
                    data = self.read(desc.name.decode(), where)
                    self.assertEqual(desc.hash_full, pp.md5(data))
                    self.assertEqual(desc.hash_16k, pp.md5(data[:16384]))
                    self.assertEqual(desc.file_length, len(data))
                    self.assertEqual(desc.file_id, pp.file_id(desc.hash_16k, len(data), desc.name))
                    expected = []
                    for at in range(0, len(data), blocksize):
                        block = data[at:at + blocksize].ljust(blocksize, b"\0")
                        expected.append((pp.md5(block), zlib.crc32(block)))
                    self.assertEqual(checksums.get(bytes(desc.file_id), []), expected)

    def test_several_passes_write_the_same_files_as_one(self):
        # Several passes hash the files when they are opened (blocks too
        # large for the limit) or from the whole blocks the first pass reads,
        # on file threads or in order; the files are the same every way.
        blocksize = 262144
        for index, size in enumerate((blocksize * 3, blocksize + 1000, 50000)):
            self.make_file("s%d" % index, size, 20 + index)
        names = ["s0", "s1", "s2"]
        runs = [
            ("one", [], ["Wrote 5242880 bytes to disk"]),
            ("hashed when opened", ["-m1"], ["Wrote 1048560 bytes to disk"] * 5 + ["Wrote 80 bytes to disk"]),
            ("hashed in the first pass", ["-m4"], ["Wrote 4194240 bytes to disk", "Wrote 1048640 bytes to disk"]),
            ("first pass in order", ["-m4", "-T1"], ["Wrote 4194240 bytes to disk", "Wrote 1048640 bytes to disk"]),
        ]
        results = {}
        for label, options, expected in runs:
            where = os.path.join(self.dir, label.replace(" ", "-"))
            os.mkdir(where)
            for name in names:
                shutil.copy(os.path.join(self.dir, name), where)
            out = self.create("-s%d" % blocksize, "-c20", *options, "set", *names, cwd=where)
            wrote = [line for line in out.replace("\r", "\n").split("\n") if line.startswith("Wrote ")]
            self.assertEqual(wrote, expected, label)
            results[label] = self.all_par2_bytes(where)
        for label, _, _ in runs[1:]:
            self.assertEqual(results[label], results["one"], label)

    def test_threads_and_name_order_do_not_change_the_result(self):
        blocksize = 8192
        sizes = [random.Random(30).randrange(1, 5 * blocksize) for _ in range(12)]
        names = ["file%02d" % i for i in range(12)]
        for name, size in zip(names, sizes):
            self.make_file(name, size, size)
        runs = [
            ("t1", ["-T1", "-t1"], names),
            ("pool", ["-T8", "-t15"], names),         # fewer file threads than files
            ("reversed", ["-T3", "-t2"], names[::-1]),
            ("per-file", ["-T20", "-t4"], names[5:] + names[:5]),  # a thread per file
        ]
        results = {}
        for label, options, order in runs:
            where = os.path.join(self.dir, label)
            os.mkdir(where)
            for name in names:
                shutil.copy(os.path.join(self.dir, name), where)
            self.create("-s%d" % blocksize, "-r20", *options, "set", *order, cwd=where)
            results[label] = self.all_par2_bytes(where)
        self.assertGreater(len(results["t1"]), 1)
        for label in ("pool", "reversed", "per-file"):
            self.assertEqual(results[label], results["t1"], label)

    def test_no_recovery_blocks_writes_only_the_index(self):
        self.make_file("a", 10000, 40)
        out = self.create("-s4096", "-c0", "set", "a")
        self.assertEqual(self.par2_files(), ["set.par2"])
        self.assertNotIn("Writing recovery packets", out)
        self.assertTrue(out.endswith("Writing verification packets\nDone\n"), out)
        packets = pp.read_packets(os.path.join(self.dir, "set.par2"), resync=False)
        self.assertEqual([p.type for p in packets],
                         [pp.TYPE_MAIN, pp.TYPE_FILEDESC, pp.TYPE_IFSC, pp.TYPE_CREATOR])
        self.assertEqual(packets[1].hash_full, pp.md5(self.read("a")))

    def test_an_existing_recovery_file_is_never_replaced(self):
        self.make_file("a", 3 * 4096, 41)
        with open(os.path.join(self.dir, "set.vol1+2.par2"), "wb") as f:
            f.write(b"keep me")
        code, out, err = self.run_tool("c", "-s4096", "-c3", "set", "a")
        self.assertEqual(code, 6, out + err)
        self.assertIn('Could not create "%s": File already exists.' % os.path.join(self.dir, "set.vol1+2.par2"),
                      err)
        self.assertNotIn("Done", out)
        self.assertEqual(self.read("set.vol1+2.par2"), b"keep me")

    def test_file_arguments_that_protect_nothing_are_noted(self):
        # Every name given that ends up protecting no file is named on the
        # output, so that no one believes it protected.
        self.make_file("a", 5000, 51)
        os.mkdir(os.path.join(self.dir, "d"))
        self.make_file("b", 3000, 52, where=os.path.join(self.dir, "d"))
        # A file whose path is longer than the system allows, built one
        # component at a time below "deep".
        os.mkdir(os.path.join(self.dir, "deep"))
        level = os.open(os.path.join(self.dir, "deep"), os.O_RDONLY)
        for _ in range(24):
            os.mkdir("x" * 200, dir_fd=level)
            inner = os.open("x" * 200, os.O_RDONLY, dir_fd=level)
            os.close(level)
            level = inner
        with open(os.open("f", os.O_WRONLY | os.O_CREAT, dir_fd=level), "wb") as f:
            f.write(b"out of reach")
        os.close(level)
        deep_prefix = os.path.join(self.dir, "deep", "x" * 200)
        cases = [
            ("a typo", ["a", "typo"], ["typo"]),
            ("a directory without -R", ["a", "d"], ["d"]),
            ("an option after the file names", ["a", "-r50"], ["-r50"]),
            ("a pattern that matches nothing", ["a", "*.none"], ["*.none"]),
        ]
        for label, names, ignored in cases:
            with self.subTest(label):
                out = self.create("-q", "-s1024", "-c2", "set", *names)
                for name in ignored:
                    self.assertIn("Ignoring non-existent source file: %s\n" % os.path.join(self.dir, name), out)
                self.assertIn("Opening: a\n", out)
                for name in self.par2_files():
                    os.remove(os.path.join(self.dir, name))
        with self.subTest("a path too long under -R"):
            out = self.create("-q", "-R", "-s1024", "-c2", "set", "a", "deep")
            self.assertIn("Ignoring non-existent source file: " + deep_prefix, out)
            self.assertIn("Opening: a\n", out)

    def test_base_path_of_a_point_is_the_current_directory(self):
        self.make_file("a", 5000, 53)
        os.mkdir(os.path.join(self.dir, "d"))
        self.make_file("b", 3000, 54, where=os.path.join(self.dir, "d"))
        sets = {}
        for base in (".", "./"):
            with self.subTest(base=base):
                out = self.create("-q", "-B" + base, "-s1024", "-c2", "set", "a", "d/b")
                self.assertNotIn("Ignoring", out)
                self.assertIn("Opening: d/b\n", out)
                sets[base] = self.all_par2_bytes(self.dir)
                for name in self.par2_files():
                    os.remove(os.path.join(self.dir, name))
        self.assertEqual(sets["."], sets["./"])

    def test_a_failed_create_removes_only_the_files_it_created(self):
        # The new set's volumes are created, then its index file cannot be:
        # the older set of the same name stays as it was, and no volume of
        # the failed run remains.
        self.make_file("a", 3 * 4096, 43)
        self.create("-q", "-s4096", "-c0", "set", "a")
        older = self.all_par2_bytes(self.dir)
        code, out, err = self.run_tool("c", "-q", "-s4096", "-c4", "set", "a")
        self.assertEqual(code, 6, out + err)
        self.assertIn("File already exists.", err)
        self.assertEqual(self.all_par2_bytes(self.dir), older)

    def test_a_file_size_limit_fails_creation_and_leaves_nothing(self):
        # Under a file size limit the larger volumes cannot get their size
        # after the smaller ones, in a new directory, were created.
        self.make_file("a", 64 * 1024, 44)

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (12 * 1024, 12 * 1024))

        result = subprocess.run([BINARY, "c", "-q", "-B", self.dir, "-s1024", "-c40", "new/set", "a"], cwd=self.dir,
                                capture_output=True, timeout=300, preexec_fn=limit)
        out, err = result.stdout.decode(), result.stderr.decode()
        self.assertEqual(result.returncode, 6, out + err)
        self.assertIn("Could not set end of file of ", err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a"], out + err)

    def test_block_counts_at_the_limit(self):
        self.make_file("big", 32768 * 4, 42)
        code, out, err = self.run_tool("c", "-s4", "-c1", "set", "big")
        self.assertEqual(code, 0, out + err)
        self.assertIn("Source block count: 32768\n", out)
        for name in self.par2_files():
            os.remove(os.path.join(self.dir, name))
        self.make_file("big", 32768 * 4 + 1, 42)
        code, out, err = self.run_tool("c", "-s4", "-c1", "set", "big")
        self.assertEqual(code, 3, out + err)
        self.assertIn("Block size is too small. It would require 32769blocks.", err)
        self.assertEqual(self.par2_files(), [])

    def test_program_name_voz2izired_creates(self):
        self.make_file("a", 9000, 44)
        for program in ("voz2izired", "VOZ2IZIRED.exe"):
            with self.subTest(program=program):
                link = os.path.join(self.dir, program)
                os.symlink(BINARY, link)
                result = subprocess.run([link, "-q", "-s4096", "-c1", program + "set", "a"], cwd=self.dir,
                                        capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(program + "set.par2", self.par2_files())

    def test_created_sets_verify_and_repair(self):
        # The tool's own verify and repair accept what create wrote, from one
        # pass and from several, and rebuild a damaged and a deleted file.
        originals = {"p.bin": random.Random(50).randbytes(700000),
                     "q.bin": random.Random(51).randbytes(262144 * 2 + 5)}
        for label, options in (("one pass", []), ("several passes", ["-m1"])):
            with self.subTest(label):
                where = tempfile.mkdtemp(dir=self.dir)
                for name, data in originals.items():
                    with open(os.path.join(where, name), "wb") as f:
                        f.write(data)
                self.create("-q", "-s262144", "-c5", *options, "set", *originals, cwd=where)
                code, out, err = self.run_tool("v", "-q", "set.par2", cwd=where)
                if code == 7 and "not available" in err:
                    self.skipTest("this build has no PAR 2.0 verify")
                self.assertEqual(code, 0, out + err)
                with open(os.path.join(where, "p.bin"), "r+b") as f:
                    f.seek(300000)
                    f.write(b"damage")
                os.remove(os.path.join(where, "q.bin"))
                code, out, err = self.run_tool("v", "-q", "set.par2", cwd=where)
                self.assertEqual(code, 1, out + err)
                code, out, err = self.run_tool("r", "-q", "set.par2", cwd=where)
                if code == 7 and "not available" in err:
                    self.skipTest("this build has no PAR 2.0 repair")
                self.assertEqual(code, 0, out + err)
                for name, data in originals.items():
                    self.assertEqual(self.read(name, where), data, name)

    def test_output_by_noise_level(self):
        self.make_file("a", 10000, 43)
        quiet = self.create("-q", "-s4096", "-c2", "q", "a")
        self.assertEqual(quiet, "Opening: a\nDone\n")
        silent = self.create("-qq", "-s4096", "-c2", "s", "a")
        self.assertEqual(silent, "")
        normal = self.create("-s4096", "-c2", "n", "a")
        self.assertTrue(normal.startswith("Block size: 4096\nSource file count: 1\nSource block count: 3\n"
                                          "Recovery block count: 2\nRecovery file count: 2\n\nOpening: a\n"),
                        normal)
        self.assertIn("Processing: 100.0%\r", normal)
        self.assertTrue(normal.endswith("Writing recovery packets\rWrote 8192 bytes to disk\n"
                                        "Writing recovery packets\nWriting verification packets\nDone\n"),
                        normal)
        verbose = self.create("-v", "-s4096", "-c2", "v", "a")
        self.assertIn("Data hash method: ", verbose)
        self.assertIn("Multiply method: ", verbose)
        self.assertNotIn("[DEBUG]", verbose)
        debug = self.create("-vv", "-s4096", "-c2", "d", "a")
        self.assertIn("[DEBUG] Compute block grouping: 3\n", debug)
        self.assertIn("[DEBUG] Compute tile size: ", debug)


class ManyRecoveryFiles(CreateCase):
    """More recovery files than the process may hold open at once: each is
    open only while it is written, in one pass or several."""

    OPEN_FILES = 64

    def run_limited(self, *args):
        import resource

        def limit():
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.OPEN_FILES, hard))
        result = subprocess.run([BINARY] + list(args), cwd=self.dir, capture_output=True, timeout=300,
                                preexec_fn=limit)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def test_volumes_beyond_the_open_file_limit(self):
        data = random.Random(5).randbytes(50 * 1024 + 77)
        with open(os.path.join(self.dir, "a.bin"), "wb") as f:
            f.write(data)
        for label, options in (("one pass", []), ("several passes", ["-m1"])):
            with self.subTest(label):
                for name in self.par2_files():
                    os.remove(os.path.join(self.dir, name))
                blocksize = 512 if not options else 8192
                code, out, err = self.run_limited("c", "-q", "-s%d" % blocksize, "-c200", "-u", "-n200", *options,
                                                  "t.par2", "a.bin")
                self.assertEqual(code, 0, err)
                self.assertEqual(len(self.par2_files()), 201)
                self.assertEqual(self.run_limited("v", "-q", "t.par2")[0], 0)
                os.remove(os.path.join(self.dir, "a.bin"))
                code, out, err = self.run_limited("r", "-q", "t.par2")
                self.assertEqual(code, 0, out + err)
                self.assertEqual(self.read("a.bin"), data)


@unittest.skipUnless(can_mount_tmpfs(), "needs a private tmpfs mount (unshare)")
class FullDiskCase(ToolCase):
    """A file system that fills up while the set is written: the run fails
    with an I/O error and never reports "Done"."""

    PREFIX = "par2-full-"

    def run_full(self, free_pages, create_args):
        # A private 256 KiB tmpfs, filled up and then given back free_pages
        # pages: enough to create the files at their size (their last page),
        # not enough to write them.
        script = (
            'set -e; mount -t tmpfs -o size=256k tmpfs "$1"; cd "$1"; '
            'head -c 40000 /dev/urandom > data; '
            'head -c 300000 /dev/zero > filler 2>/dev/null || true; '
            'truncate -s -$(($2 * 4096)) filler; '
            'shift 2; set +e; "$@"; echo "exit=$?"; ls -A')
        result = subprocess.run(["unshare", "-rm", "sh", "-c", script, "sh", self.dir, str(free_pages),
                                 BINARY, "c"] + create_args, capture_output=True, timeout=120)
        out, err = result.stdout.decode(), result.stderr.decode()
        code, left = out.rsplit("exit=", 1)[1].split("\n", 1)
        self.left = sorted(left.split())
        return int(code), out, err

    def test_a_full_disk_is_an_io_failure(self):
        cases = [
            (0, ["-s4096", "-c4", "set", "data"], "Could not set end of file of "),
            (1, ["-s160", "-c0", "set", "data"], "Could not write "),     # the critical packets
            (4, ["-s4096", "-c4", "set", "data"], "Could not write "),    # the recovery data
        ]
        for free_pages, args, message in cases:
            with self.subTest(free_pages=free_pages, args=args):
                code, out, err = self.run_full(free_pages, args)
                self.assertEqual(code, 6, out + err)
                self.assertNotIn("Done", out)
                self.assertIn(message, err)
                # No invalid recovery file is left behind.
                self.assertEqual(self.left, ["data", "filler"], out + err)


if __name__ == "__main__":
    unittest.main()
