"""PAR 1.0 repair of random sets through the real binary: several files of
different sizes, random files lost, damaged or misnamed, random subsets of
the recovery volumes, small memory limits for several passes. The sets come
from tests/tools/par1gen.py, whose GF(2^8) products are computed bit by bit,
and whether the tool can solve the equations is decided here independently."""
import os
import random
import time
import unittest

from e2e_support import ToolCase, par1gen, run_tool, snapshot

# The seeds tried (environment PAR2_PAR1_SEEDS, "first-last"); ctest runs
# shares of seeds 1 to 400 side by side, each with its share of the time.
FIRST_SEED, LAST_SEED = (int(n) for n in os.environ.get("PAR2_PAR1_SEEDS", "1-400").split("-"))
TIME_BUDGET = 25.0 * (LAST_SEED - FIRST_SEED + 1) / 400  # seconds of random trials
ALWAYS_RUN = 20  # seeds 1 to 20 run whatever the time: they cover every outcome


def gf_inverse(a):
    return next(b for b in range(1, 256) if par1gen.gf_multiply(a, b) == 1)


def one_bit_apart(a, b):
    """True when a and b are equal or differ in a single bit."""
    return len(a) == len(b) and sum(bin(x ^ y).count("1") for x, y in zip(a, b)) <= 1


def solvable(bases, exponents):
    """True when the square system row e, column k = bases[k]^e is regular."""
    rows = [[par1gen.gf_power(base, e) for base in bases] for e in exponents]
    size = len(bases)
    for col in range(size):
        pivot = next((r for r in range(col, size) if rows[r][col] != 0), None)
        if pivot is None:
            return False
        rows[col], rows[pivot] = rows[pivot], rows[col]
        inverse = gf_inverse(rows[col][col])
        rows[col] = [par1gen.gf_multiply(v, inverse) for v in rows[col]]
        for r in range(size):
            if r != col and rows[r][col] != 0:
                factor = rows[r][col]
                rows[r] = [v ^ par1gen.gf_multiply(factor, w) for v, w in zip(rows[r], rows[col])]
    return True


class RandomSets(ToolCase):
    PREFIX = "par1-random-"

    def run_in(self, directory, *args):
        return run_tool(args, directory, timeout=120, encoding="latin-1")

    def trial(self, seed):
        rng = random.Random(seed)
        directory = os.path.join(self.top, "t%d" % seed)
        os.mkdir(directory)

        count = rng.randint(1, 7)
        sizes = [rng.choice([0, 1, 3, rng.randint(1, 16384), 16384, rng.randint(16385, 70000),
                             rng.randint(300000, 700000)]) for _ in range(count)]
        # Volumes of a set of empty files carry no data area and are not used.
        if max(sizes) == 0:
            sizes[0] = rng.randint(1, 5000)
        # Contents differ from file to file by more than the one bit a damage
        # flips, so that every copy found, damaged or not, has one owner (a
        # damaged one-byte file could otherwise be another file's data).
        files = {}
        for i, size in enumerate(sizes):
            data = rng.randbytes(size)
            while any(one_bit_apart(data, other) for other in files.values()):
                data = rng.randbytes(len(data) + 1)
            files["f%d.dat" % i] = data
        # Now and then an unprotected entry, which takes no part in the code.
        entries = [par1gen.Entry(name, data) for name, data in files.items()]
        if rng.random() < 0.3:
            entries.insert(rng.randint(0, len(entries)),
                           par1gen.Entry("loose.txt", rng.randbytes(rng.randint(0, 900)), protected=False))
        protected = [name for name in files]
        largest = max(entry.size for entry in entries)
        for name, data in files.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)

        # Volumes far apart now and then give equations that depend on each
        # other (1^e is always 1, 3 and 5 have order 51, 7 order 85).
        highest = rng.choice([12, 40, 255])
        volumes = sorted(rng.sample(range(1, highest + 1), rng.randint(1, min(8, count + 2))))
        # Only names of three characters after the point are siblings: the
        # volumes from 100 on are named on the command line.
        index = rng.random() < 0.7 or volumes[0] >= 100
        par1gen.write_set(directory, "set", entries, volumes, index=index)
        parfiles = sorted(n for n in os.listdir(directory) if n.startswith("set."))
        named = par1gen.volume_name("set", 0 if index else volumes[0])

        # What happens to each file: lost, damaged, renamed (and given as an
        # extra file) or kept.
        extras = [name for name in parfiles if len(name) > len("set.p01")]
        needing = []
        for index, name in enumerate(protected):
            path = os.path.join(directory, name)
            action = rng.choice(["keep", "keep", "delete", "damage", "rename"])
            # Empty files named on the command line are passed over.
            if action == "rename" and not files[name]:
                action = "delete"
            if action == "delete":
                os.remove(path)
                needing.append(index)
            elif action == "damage" and files[name]:
                data = bytearray(files[name])
                data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
                with open(path, "wb") as f:
                    f.write(data)
                needing.append(index)
            elif action == "rename":
                os.rename(path, os.path.join(directory, "moved%d.bin" % index))
                extras.append("moved%d.bin" % index)

        memory = rng.choice(["-m1", "-m1", "-m2", "-m128"])
        purge = rng.random() < 0.3
        args = ["r", memory] + (["-p"] if purge else []) + [named]
        before = snapshot(directory)
        rc, out, err = self.run_in(directory, *(args + extras))
        what = "seed %d sizes %s volumes %s needing %s extras %s args %s\n%s%s" % (
            seed, sizes, volumes, needing, extras, args, out, err)

        if len(needing) > len(volumes):
            self.assertEqual(rc, 2, what)
            self.assertEqual(snapshot(directory), before, what)
            return "too few volumes"
        used = [v - 1 for v in volumes[:len(needing)]]
        bases = [(k + 1) & 0xFF for k in needing]
        if needing and not solvable(bases, used):
            self.assertEqual(rc, 6, what)
            self.assertIn("RS computation error.", err, what)
            # The misnamed files may have been renamed back; nothing is created.
            for name in snapshot(directory):
                self.assertTrue(name in before or name in files or name.endswith(".1"), what)
            return "singular"

        self.assertEqual(rc, 0, what)
        for name, data in files.items():
            with open(os.path.join(directory, name), "rb") as f:
                self.assertEqual(f.read(), data, "%s: %s" % (name, what))
        if needing and memory == "-m1" and largest * len(needing) > 1024 * 1024:
            self.assertGreater(out.count("bytes to disk"), 1, what)
        left = set(os.listdir(directory))
        if purge:
            self.assertEqual(left, set(files), what)
        else:
            for name in parfiles:
                self.assertIn(name, left, what)
        if not needing:
            return "nothing to rebuild"
        return "rebuilt in passes" if out.count("bytes to disk") > 1 else "rebuilt"

    def test_random_sets_repair_exactly(self):
        start = time.monotonic()
        outcomes = {}
        seed = FIRST_SEED
        # The first 20 seeds run whatever the time (they cover every kind
        # of outcome checked below), then as many as the budget allows.
        while seed <= LAST_SEED and (seed <= ALWAYS_RUN or time.monotonic() - start < TIME_BUDGET):
            with self.subTest(seed=seed):
                outcome = self.trial(seed)
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
            seed += 1
        print(outcomes)
        if FIRST_SEED > 1:
            return
        # The seeds cover every kind of outcome but the rare singular one
        # (tested on its own with a fixed set).
        for outcome in ("too few volumes", "nothing to rebuild", "rebuilt", "rebuilt in passes"):
            self.assertIn(outcome, outcomes, outcomes)


if __name__ == "__main__":
    unittest.main()
