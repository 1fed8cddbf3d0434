"""PAR 1.0 recovery files that must be rejected, and stored names that must
stay inside the recovery file's directory."""
import os
import unittest

from e2e_support import Par1Case, hashed_payload, par1gen


class Rejections(Par1Case):
    """A bad volume 1 is named on the command line, a good volume 2 lies
    beside it and two of the three files are gone: when volume 1 is rejected
    only one volume is left and the repair is not possible."""

    def setUp(self):
        super().setUp()
        self.files = [("a.bin", hashed_payload(1, 3000)), ("b.bin", hashed_payload(2, 2500)), ("c.bin", hashed_payload(3, 40))]
        self.entries = [par1gen.Entry(name, data) for name, data in self.files]
        self.write("c.bin", self.files[2][1])

    def check(self, bad_volume, rejected, good_first=False):
        self.write("set.p01", bad_volume)
        self.write("set.p02", par1gen.build_file(self.entries, 2))
        rc, out, err = self.run_tool("v", "set.p02" if good_first else "set.p01")
        loading = out.split('Loading "set.p01".\n', 1)[1].split("\n", 1)[0]
        if rejected:
            self.assertEqual(loading, "No new recovery volumes found", out)
            self.assertEqual(rc, 2, out + err)
            self.assertIn("You need 1 more recovery files to be able to repair.", out)
        else:
            self.assertEqual(loading, "Loaded recovery volume 0", out)
            self.assertEqual(rc, 1, out + err)

    def test_good_volume_is_loaded(self):
        self.check(par1gen.build_file(self.entries, 1), rejected=False)

    def test_rejected_volumes(self):
        entries = self.entries
        list_bytes = par1gen.file_list(entries)
        data = par1gen.recovery_data(entries, 1)
        changed_list = bytearray(list_bytes)
        changed_list[-1] ^= 1  # last byte of the last name
        big_list = list_bytes + b"\0" * (200001 - len(list_bytes))
        cases = {
            "bad magic": dict(magic=b"PAR\0\0\0\0\1"),
            "bad file version": dict(file_version=0x00010001),
            "bad control hash": dict(control_hash=b"\0" * 16),
            "volume 256": dict(volume_number=256),
            "list size 0": dict(list_size=0),
            "list over 200000 bytes": dict(list_bytes=big_list, file_count=3),
            "fewer entries than the count": dict(file_count=4),
            "list and data overlap": dict(data_offset=96 + len(list_bytes) - 1,
                                          trailer=b"\0"),
            "data size not the largest file size": dict(data=data + b"\0", data_size=len(data) + 1),
        }
        # Offsets, sizes and counts that run past the file or the list, or
        # overflow when added.
        huge = 2 ** 64 - 1
        last = entries[-1]

        def list_with_last(**fields):
            changed = par1gen.Entry(last.name, last.data, **fields)
            return par1gen.file_list(entries[:-1] + [changed])
        cases.update({
            "file count 0": dict(file_count=0),
            "list offset below 96": dict(list_offset=95),
            "list past the end": dict(list_size=len(list_bytes) + len(data) + 1),
            "list offset overflowing": dict(list_offset=huge),
            "list size overflowing": dict(list_size=huge),
            "data offset below 96": dict(data_offset=95),
            "data past the end": dict(data_size=len(data) + 1),
            "data offset overflowing": dict(data_offset=huge),
            "data size overflowing": dict(data_size=huge),
            "entry running past the list": dict(list_bytes=list_with_last(entry_size=56 + 2 * len(last.name) + 2)),
            "entry size overflowing": dict(list_bytes=list_with_last(entry_size=huge)),
            "entry shorter than 57 bytes": dict(list_bytes=list_with_last(entry_size=56)),
            "file count overflowing": dict(file_count=huge),
        })
        for what, options in cases.items():
            with self.subTest(what):
                self.check(par1gen.build_file(entries, 1, **options), rejected=True)
        with self.subTest("list one byte different"):
            self.check(par1gen.build_file(entries, 1, list_bytes=bytes(changed_list)), rejected=True,
                       good_first=True)


class StoredNames(Par1Case):
    """Each stored name on its own in a set with one other file; both files
    are deleted and repaired from two volumes."""

    def repair_with_name(self, units=None, raw_name=None):
        other = hashed_payload(7, 1500)
        content = hashed_payload(8, 900)
        entries = [par1gen.Entry("other.bin", other),
                   par1gen.Entry("", content, name_units=units, raw_name=raw_name)]
        par1gen.write_set(self.dir, "set", entries, [1, 2])
        return self.run_tool("r", "set.par"), content

    def test_names_stay_inside_the_directory(self):
        cases = [
            ("backslash directories are dropped", [ord(c) for c in "dir\\b"], "b"),
            ("unit 0x263A gives the bytes 0x3A 0x26", [0x263A], ":&"),
            ("parent directory", [ord("."), ord(".")], "%2E%2E"),
            ("unit 0x2E2E gives two points", [0x2E2E], "%2E%2E"),
            ("parent directory after a directory", [ord(c) for c in "x/.."], "%2E%2E"),
            ("control characters are escaped", [ord("a"), 0x0A, 0x00, ord("b")], "a%0A%00b"),
            # The pair D83D DE00 gives the bytes 3D D8 00 DE.
            ("surrogate pair", [0xD83D, 0xDE00], "=\udcd8%00\udcde"),
            ("unit whose high byte is a slash", [ord("a"), 0x2F2E, 0x2E, ord("/"), ord("c")], "c"),
        ]
        for what, units, expected in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                (rc, out, err), content = self.repair_with_name(units)
                self.assertEqual(rc, 0, out + err)
                self.assertEqual(self.everything(),
                                 sorted(["data", "data/other.bin", "data/set.par", "data/set.p01",
                                         "data/set.p02", os.path.join("data", expected)]))
                with open(self.path(expected), "rb") as f:
                    self.assertEqual(f.read(), content)

    def test_empty_name_is_never_a_target(self):
        # A 57-byte entry holds one byte of name: no code unit at all.
        cases = [("empty name", dict(raw_name=b"\0")),
                 ("name ending in a separator", dict(units=[ord(c) for c in "x\\"])),
                 # "." names the directory itself: no file.
                 ("current directory", dict(units=[ord(".")])),
                 ("unit whose high byte is a slash, last", dict(units=[0x2F2E, 0x2E]))]
        for what, options in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                (rc, out, err), content = self.repair_with_name(**options)
                self.assertEqual(rc, 5, out + err)
                self.assertIn("A file of the list has no usable name", err)
                self.assertIn("Repair Failed.", err)
                # The other file is still rebuilt; nothing else is created.
                self.assertEqual(self.everything(),
                                 ["data", "data/other.bin", "data/set.p01", "data/set.p02", "data/set.par"])


if __name__ == "__main__":
    unittest.main()
