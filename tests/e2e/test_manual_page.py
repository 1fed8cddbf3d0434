"""The manual page doc/par2.1: it formats without a single warning, it
documents every option the help text names, and it (like the README) lists
every exit code the tool returns."""
import os
import re
import shutil
import subprocess
import unittest

from e2e_support import BINARY, SOURCE_DIR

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


if __name__ == "__main__":
    unittest.main()
