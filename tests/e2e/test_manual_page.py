"""The manual page doc/par2.1: it formats without a single warning, it
documents every option the help text names, it (like the README) lists
every exit code the tool returns, and what it says of -qq, -m, -r and exit
status 4 is what the tool does; an installed page is found by man through
the PATH."""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from e2e_support import BINARY, SOURCE_DIR, ToolCase, payload, pp, result_lines

MIB = 2 ** 20

PAGE = os.path.join(SOURCE_DIR, "doc", "par2.1")


def page_source():
    with open(PAGE, encoding="ascii") as f:
        return f.read()


def unescape(word):
    return word.replace("\\-", "-").replace("\\&", "")


def macro_words(line):
    """The arguments of a roff macro line, quotes honoured."""
    return [a if b == "" else b for a, b in re.findall(r'"([^"]*)"|(\S+)', line)][1:]


def documented_terms():
    """The bold words of every tagged paragraph (.TP) heading: the option
    names and exit codes as the page sets them in bold."""
    lines = page_source().split("\n")
    terms = set()
    for i, line in enumerate(lines[:-1]):
        if line.strip() != ".TP":
            continue
        heading = lines[i + 1]
        words = macro_words(heading)
        if heading.startswith(".B "):
            bold = words
        elif heading.startswith((".BI ", ".BR ")):
            bold = words[0::2]
        else:
            continue
        terms.update(unescape(w).strip() for w in bold)
    return terms


class ManualPage(unittest.TestCase):
    @unittest.skipUnless(shutil.which("groff"), "groff is not installed")
    def test_formats_without_warnings(self):
        proc = subprocess.run(["groff", "-ww", "-man", "-z", PAGE], capture_output=True, text=True, timeout=60)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))

    @unittest.skipUnless(shutil.which("mandoc"), "mandoc is not installed")
    def test_mandoc_lint_is_clean(self):
        proc = subprocess.run(["mandoc", "-Tlint", "-Wwarning", PAGE], capture_output=True, text=True, timeout=60)
        self.assertEqual((proc.returncode, proc.stdout + proc.stderr), (0, ""))

    @unittest.skipUnless(shutil.which("man"), "man is not installed")
    def test_man_renders_it(self):
        env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat")
        proc = subprocess.run(["man", "--warnings", "-l", PAGE], capture_output=True, text=True, timeout=60,
                              env=env)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        self.assertIn("EXIT STATUS", proc.stdout)

    def test_every_option_of_the_help_text_is_documented(self):
        proc = subprocess.run([BINARY, "-h"], capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # Option names as the help text writes them: "-B<path>", "-v [-v]",
        # "--", "par2 -VV", "(-q -q gives silence)".
        options = set(re.findall(r"(?<![\w-])(--|-[A-Za-z]+)(?=[\s<)]|$)", proc.stdout, re.M))
        self.assertTrue({"-B", "-VV", "--", "-R", "-r", "-S", "-T"} <= options, options)
        terms = documented_terms()
        missing = sorted(o for o in options if o not in terms)
        self.assertEqual(missing, [], "options of the help text without an entry in the manual page")
        for longname in ("--help", "--version"):
            self.assertIn(longname, terms)

    def test_every_exit_code_is_listed(self):
        with open(os.path.join(SOURCE_DIR, "src", "common", "result_code.h")) as f:
            codes = {int(v) for v in re.findall(r"^\s*\w+\s*=\s*(\d+)\s*,", f.read(), re.M)}
        self.assertEqual(codes, set(range(9)))
        source = page_source()
        section = source.split('.SH "EXIT STATUS"', 1)[1].split(".SH ", 1)[0]
        listed = set(int(n) for n in re.findall(r"^\.TP\n\.B (\d+)$", section, re.M))
        self.assertEqual(listed, codes)
        # The README carries the same table.
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            readme = f.read().split("## Exit codes", 1)[1].split("\n## ", 1)[0]
        self.assertEqual(set(int(n) for n in re.findall(r"^\| (\d+) \|", readme, re.M)), codes)


def page_text(section=None):
    """The words of the page (of one .SH or .SS section) without the roff
    markup, as one line: macro names dropped, the arguments of the
    alternating-font macros joined as they are printed."""
    source = page_source()
    if section:
        source = source.split("\n" + section + "\n", 1)[1]
        source = re.split(r"^\.S[HS] ", source, maxsplit=1, flags=re.M)[0]
    words = []
    for line in source.split("\n"):
        if line.startswith('.\\"'):
            continue
        if line.startswith("."):
            macro, args = line.split(" ", 1)[0], macro_words(line)
            line = ("" if macro in (".BR", ".RB", ".IR", ".RI", ".BI", ".IB") else " ").join(args)
        words.append(unescape(line))
    return " ".join(" ".join(words).split())


def readme_exit_codes():
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        table = f.read().split("## Exit codes", 1)[1].split("\n## ", 1)[0]
    return dict((int(n), text) for n, text in re.findall(r"^\| (\d+) \| (.*) \|$", table, re.M))


def page_exit_codes():
    section = page_source().split('.SH "EXIT STATUS"', 1)[1].split(".SH ", 1)[0]
    entries = re.findall(r"^\.TP\n\.B (\d+)\n(.*?)(?=^\.TP\n|\Z)", section, re.M | re.S)
    return dict((int(n), " ".join(unescape(text).split())) for n, text in entries)


def sanitized_build():
    """Whether the tool under test was built with a sanitizer (its build's
    cache says so)."""
    try:
        with open(os.path.join(os.path.dirname(BINARY), "CMakeCache.txt")) as f:
            cache = f.read()
    except OSError:
        return False
    return re.search(r"^PAR2_(SANITIZE|TSAN):BOOL=ON$", cache, re.M) is not None


def peak_memory_kib(args, cwd):
    """Runs the tool; its exit code and its peak resident memory in KiB. A
    process's peak starts from the size of the process it was forked from, so
    a small shell starts the tool, then becomes a Python that reads the peak
    of the child it reaped."""
    report = "import resource, sys; print(sys.argv[1], resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"
    script = '"$@" >/dev/null 2>&1; code=$?; exec "$PYTHON" -c "$REPORT" $code'
    proc = subprocess.run(["sh", "-c", script, "sh", BINARY] + args, cwd=cwd, capture_output=True, text=True,
                          timeout=300, env=dict(os.environ, PYTHON=sys.executable, REPORT=report))
    code, peak = proc.stdout.split()
    return int(code), int(peak)


class WhatThePageSays(ToolCase):
    """The claims of the page that users asked about, against the tool."""
    PREFIX = "par2page"

    def write_file(self, name, size, seed=1):
        with open(self.path(name), "wb") as f:
            f.write(payload(seed, size))

    def test_quietest_output_is_the_skipped_arguments_and_the_errors(self):
        self.write_file("a.bin", 5000)
        self.write_file("empty.bin", 0)
        os.mkdir(self.path("folder"))
        rc, out, err = self.run_tool("c", "-qq", "-r10", "t.par2", "a.bin", "empty.bin", "gone.bin", "folder")
        self.assertEqual((rc, err), (0, ""))
        here = os.path.realpath(self.dir)
        self.assertEqual(out.splitlines(), ["Skipping 0 byte file: %s/empty.bin" % here,
                                            "Ignoring non-existent source file: %s/gone.bin" % here,
                                            "Ignoring non-existent source file: %s/folder" % here])
        # Those are notes the page names as printed whatever the -q options.
        notes = re.findall(r'"([^"]+: )"', page_text(".SS create"))
        for line in out.splitlines():
            self.assertTrue(any(line.startswith(note) for note in notes), (line, notes))
        with open(self.path("a.bin"), "r+b") as f:
            f.write(b"damage")
        for args, code in ((["v", "-qq", "t.par2"], 1), (["r", "-qq", "t.par2"], 0), (["v", "-q", "-q", "t.par2"], 0)):
            with self.subTest(args=args):
                self.assertEqual(self.run_tool(*args), (code, "", ""))
        rc, out, err = self.run_tool("c", "-qq", "-r10", "t.par2", "a.bin")
        self.assertEqual((rc, out), (6, ""))
        self.assertIn("File already exists.", err)

    def test_recovery_block_counts(self):
        # The page's examples: "-r10 on 2000 source blocks gives 200 recovery
        # blocks", "-rm1 on 2000 source blocks of 3072 bytes gives ...".
        examples = [(int(blocks), int(size or 4), "-" + option, int(count)) for option, blocks, size, count in
                    re.findall(r"-(r[gmk]?\d+) on (\d+) source blocks(?: of (\d+) bytes)? gives (\d+) recovery blocks",
                               page_text())]
        def is_size(option):
            return option[2] in "gmk"

        self.assertEqual(sorted(map(is_size, (e[2] for e in examples))), [False, True],
                         "the page should give an example of each form of -r: %r" % examples)
        # (source blocks, block size, option, recovery blocks); the page's size
        # example last: its recovery files are looked at below.
        cases = [
            (25, 4, "-r10", 3),      # 2.5 rounds up
            (9, 4, "-r5", 1),        # 0.45 rounds to 0, raised to 1
            (10, 4, "-rk1", 11),     # a KiB of 1024 bytes: 1000 would give 10
        ] + sorted(examples, key=lambda e: is_size(e[2]))
        for blocks, size, option, expected in cases:
            with self.subTest(option=option, blocks=blocks):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                self.write_file("a.bin", blocks * size)
                rc, out, err = self.run_tool("c", "-s%d" % size, option, "t.par2", "a.bin", check=0)
                self.assertIn("Recovery block count: %d" % expected, result_lines(out))
        # The size example: less recovery data than the target, yet more
        # recovery files than that, with their copies of the checksums.
        blocks, size, option, expected = cases[-1]
        target = int(option[3:]) * {"k": 2 ** 10, "m": 2 ** 20, "g": 2 ** 30}[option[2]]
        sizes = [os.path.getsize(self.path(n)) for n in os.listdir(self.dir) if n.endswith(".par2")]
        self.assertLess(expected * size, target)
        self.assertGreater(sum(sizes), target)

    def test_memory_limit_is_in_mib(self):
        unit = re.search(r"a MiB is (\d+) bytes \(the help text writes MB\)", page_text())
        self.assertIsNotNone(unit, "the page should say what its MiB and the help text's MB are")
        mib = int(unit.group(1))
        self.assertIn("  -m<n>    : Memory (in MB) to use", self.run_tool("-h")[1].splitlines())
        self.write_file("a.bin", 4000)
        for options, limit in (([], 128 * mib), (["-m3"], 3 * mib)):
            with self.subTest(options=options):
                rc, out, err = self.run_tool("c", "-vv", "-c0", *options, "t.par2", "a.bin", check=0)
                self.assertIn("[DEBUG] memorylimit: %d bytes" % limit, result_lines(out))
                os.remove(self.path("t.par2"))

    @unittest.skipIf(sanitized_build(), "a sanitizer's own memory hides the tool's")
    def test_memory_limit_bounds_the_blocks_of_a_pass_not_the_process(self):
        # -b200 cuts 16 MiB into blocks of 83888 bytes: 200 recovery blocks
        # are 16 MiB, held whole with the default limit, a part at a time with
        # -m2, and the process needs more than the 2 MiB of -m2 all the same.
        self.write_file("big.bin", 16 * MIB)
        recovery = 200 * 83888
        rc, idle = peak_memory_kib(["-V"], self.dir)
        peaks = {}
        for option, name in (("-m128", "default.par2"), ("-m2", "small.par2")):
            rc, peaks[option] = peak_memory_kib(["c", "-q", option, "-b200", "-c200", name, "big.bin"], self.dir)
            self.assertEqual(rc, 0, option)
        self.assertGreater(peaks["-m128"] - peaks["-m2"], recovery // 2 // 1024, peaks)
        self.assertGreater(peaks["-m2"] - idle, 2 * 1024, (idle, peaks))

    def test_exit_status_4(self):
        def without_main_packet():
            self.write_file("a.bin", 5000)
            self.run_tool("c", "-q", "-s1024", "-c2", "t.par2", "a.bin", check=0)
            for name in os.listdir(self.dir):
                if name.endswith(".par2"):
                    kept = [p for p in pp.read_packets(self.path(name)) if p.type != pp.TYPE_MAIN]
                    pp.write_packets(self.path(name), kept)
            return "t.par2", "Main packet not found."

        def claiming_too_many_blocks():
            name = b"big.bin"
            desc = pp.description_packet(name, 32769 * 1024, hashlib.md5(name).digest(), hashlib.md5(name).digest())
            packets = [pp.main_packet(1024, [desc.file_id]), desc, pp.creator_packet()]
            pp.restamp(packets)
            pp.write_packets(self.path("t.par2"), packets)
            return "t.par2", 'The description of "big.bin" claims 32769 data blocks; a recovery set has at most 32768.'

        def block_size_past_every_file():
            data = b"a" * 3000
            self.write("a.bin", data)
            digest = hashlib.md5(data).digest()
            desc = pp.description_packet(b"a.bin", len(data), digest, digest)
            packets = [pp.main_packet(2 ** 40, [desc.file_id]), desc, pp.creator_packet()]
            pp.restamp(packets)
            pp.write_packets(self.path("t.par2"), packets)
            return "t.par2", "Main packet not found."

        def par1_without_file_list():
            with open(self.path("set.par"), "wb") as f:
                f.write(b"PAR\0\0\0\0\0" + b"\0" * 200)
            return "set.par", "No file list could be loaded from the recovery files."

        # (fixture, what the README's table and the page say of it)
        cases = [(without_main_packet, "has no main packet"),
                 (claiming_too_many_blocks, "claim more than 32768 blocks"),
                 (block_size_past_every_file, "larger than every file at hand"),
                 (par1_without_file_list, "PAR 1.0 set has no file list")]
        documented = (readme_exit_codes()[4], page_exit_codes()[4])
        for fixture, cause in cases:
            with self.subTest(cause):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                recovery, message = fixture()
                rc, out, err = self.run_tool("v", recovery, check=4)
                self.assertIn(message, err.splitlines())
                for text in documented:
                    self.assertIn(cause, text)


@unittest.skipUnless(shutil.which("cmake") and shutil.which("man"), "cmake or man is not installed")
class InstalledPage(unittest.TestCase):
    def test_man_finds_it_once_the_prefix_bin_is_on_the_path(self):
        prefix = tempfile.mkdtemp(prefix="par2man")
        self.addCleanup(shutil.rmtree, prefix, ignore_errors=True)
        proc = subprocess.run(["cmake", "--install", os.path.dirname(BINARY), "--prefix", prefix],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        page = os.path.join(prefix, "share", "man", "man1", "par2.1")
        env = {k: v for k, v in os.environ.items() if k not in ("MANPATH", "MANOPT")}
        for path, found in ((os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", ""), True),
                            (env.get("PATH", ""), False)):
            with self.subTest(found=found):
                proc = subprocess.run(["man", "-w", "par2"], capture_output=True, text=True, timeout=60,
                                      env=dict(env, PATH=path))
                self.assertEqual(page in proc.stdout.split(), found, proc.stdout + proc.stderr)


if __name__ == "__main__":
    unittest.main()
