"""The par2 command line through the real binary: help, version, refusals
and their exit codes, and the names the program answers to."""
import os
import shutil
import subprocess
import tempfile
import unittest

BINARY = os.path.abspath(os.environ.get("PAR2_BINARY", "par2"))
VERSION = "velmoran-solvane version 1.1.0\n"
FORK = "A velmoran version 0.8.1~0.8.2 fork, using a Orvell v0.4.0 processing backend\n"


class CommandLineCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="par2-cli-")
        with open(os.path.join(self.dir, "data.bin"), "wb") as f:
            f.write(bytes(range(256)) * 40)
        with open(os.path.join(self.dir, "set.par2"), "wb") as f:
            f.write(b"\0" * 64)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_tool(self, *args, program=BINARY):
        result = subprocess.run([program] + list(args), cwd=self.dir, capture_output=True,
                                timeout=60)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def test_help_and_version_exit_0(self):
        for args in (["-h"], ["--help"]):
            with self.subTest(args=args):
                code, out, err = self.run_tool(*args)
                self.assertEqual((code, err), (0, ""))
                lines = out.split("\n")
                self.assertEqual(lines[0], "Usage:")
                self.assertEqual(lines[-4:], ["Example:", "   par2 repair *.par2", "", ""])
                self.assertEqual(len(lines), 43)  # 42 lines, the last one empty
        for args in (["-V"], ["--version"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_tool(*args), (0, VERSION, ""))
        code, out, err = self.run_tool("-VV")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith(VERSION + FORK + "\n"), out)
        notice = out[len(VERSION + FORK + "\n"):].splitlines()
        self.assertTrue(3 <= len(notice) <= 4, notice)
        self.assertIn("Copyright", notice[0])
        self.assertIn("MIT", out)

    def test_rejected_command_lines_exit_3(self):
        cases = [
            ([], "Not enough command line arguments.\n"),
            (["v"], "Not enough command line arguments.\n"),
            (["x", "a.par2"], "Invalid operation specified: x\n"),
            (["v", "-B"], "Missing value after option: -B\n"),
            (["c", "-a"], "Missing value after option: -a\n"),
            (["v", "-N", "-S10", "-S5", "set.par2"], "Cannot specify skip leaway twice.\n"),
            (["v", "-m17592186044416", "set.par2"],
             "Invalid memory limit option: -m17592186044416\n"),
            (["c", "-t4294967296", "x.par2", "data.bin"], "Invalid thread option: -t4294967296\n"),
            (["c", "-rg17179869184", "x.par2", "data.bin"],
             "Invalid redundancy option: -rg17179869184\n"),
            (["c", "x.par2"], "You must specify a list of files when creating.\n"),
            (["v", "missing.par2"], "failed to set the main par file\n"),
            (["v", "-q", "-v", "set.par2"], "Cannot use both -v and -q.\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_tool(*args), (3, "", message))

    def test_help_after_the_operation_exits_3(self):
        code, out, err = self.run_tool("c", "-h")
        self.assertEqual((code, err), (3, ""))
        self.assertTrue(out.startswith("Usage:\n"))

    def test_program_names_choose_the_operation(self):
        for name in ("voz2izired", "RAV2ODOZEZ.EXE", "riv2eveder"):
            with self.subTest(name=name):
                link = os.path.join(self.dir, name)
                os.symlink(BINARY, link)
                # With no argument at all the checks refuse the missing recovery file.
                self.assertEqual(self.run_tool(program=link),
                                 (3, "", "You must specify a Recovery file.\n"))

    def test_accepted_command_line_reaches_an_engine(self):
        for args in (["c", "-q", "x.par2", "data.bin"], ["v", "-q", "set.par2"],
                     ["r", "-q", "set.par2"]):
            with self.subTest(args=args):
                code, out, err = self.run_tool(*args)
                if args[0] == "c":
                    self.assertNotEqual(code, 3, err)
                if code == 7 and "not available in this build" in err:
                    # An engine this build lacks says so in one line.
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertEqual(out, "")


if __name__ == "__main__":
    unittest.main()
