#!/usr/bin/env python3
"""The layer check on small trees: includes within the declared dependencies
pass; an include of a layer above, or of one not depended on, fails with the
file, line and layer named; a dependency against the order fails."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.environ.get("PAR2_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                     "tools", "check_layers.py")

ORDER = "foreach(layer base mid top)\n  add_subdirectory(${layer})\nendforeach()\n"
DEPS = "base \nmid base\ntop mid\n"


def run_check(files, deps=DEPS, order=ORDER):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        os.makedirs(src)
        with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
            f.write(order)
        for path, text in files.items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        deps_file = os.path.join(tmp, "layer_deps.txt")
        with open(deps_file, "w") as f:
            f.write(deps)
        return subprocess.run([sys.executable, CHECK, src, deps_file], capture_output=True, text=True)


class LayerCheck(unittest.TestCase):
    def test_includes_within_the_dependencies_pass(self):
        result = run_check({
            "base/a.h": "#include <vector>\n",
            "mid/b.cpp": '#include "mid/b.h"\n#include "base/a.h"\n',
            "top/sub/c.inc": '#include "base/a.h"\n#include "mid/b.h"\n#include "other/x.h"\n',
        })
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_includes_against_the_order_fail(self):
        cases = [
            ("a layer below includes one above", {"base/a.h": '#include "top/c.h"\n'}, DEPS,
             "base/a.h:1: layer base includes #include \"top/c.h\", but does not depend on layer top"),
            ("an include of a layer not depended on", {"mid/b.cpp": '\n  # include "top/c.h"\n'}, DEPS,
             "mid/b.cpp:2: layer mid includes"),
            ("a dependency on a layer above", {}, "base top\nmid base\ntop mid\n",
             "layer base depends on top, which is not below it"),
        ]
        for label, files, deps, expected in cases:
            with self.subTest(label):
                result = run_check(files, deps)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)


if __name__ == "__main__":
    unittest.main()
