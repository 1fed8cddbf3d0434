#!/usr/bin/env python3
"""Writes PAR 1.0 recovery sets for tests (the tool itself only reads them).

Layout: a 96-byte little-endian header, the file list (one entry per file,
names in UTF-16LE) and, in a recovery volume v >= 1, a data area as long as
the largest file whose byte k is the GF(2^8) sum over the protected files j
of (j + 1)^(v - 1) * file_j[k], with the polynomial 0x11D. Products are
computed bit by bit, independently of the tool's log tables.

As a module: Entry, file_list, recovery_data, build_file, write_set.
As a command: par1gen.py BASE FILE... [--volumes 1,2,3] [--no-index]
writes BASE.par and BASE.p01, BASE.p02, ...
"""
import argparse
import hashlib
import os
import struct
import sys

MAGIC = b"PAR\0\0\0\0\0"
FILE_VERSION = 0x00010000
GENERATOR_VERSION = 0x00090001  # any value but 0x03000101 keeps the 16 KiB check
HEADER_SIZE = 96
HEADER_FORMAT = "<8sII16s16sQQQQQQ"


def gf_multiply(a, b):
    """Bit-serial product in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1."""
    result = 0
    while b:
        if b & 1:
            result ^= a
        b >>= 1
        a <<= 1
        if a & 0x100:
            a ^= 0x11D
    return result


def gf_power(a, exponent):
    result = 1
    for _ in range(exponent):
        result = gf_multiply(result, a)
    return result


class Entry:
    """One file of the list. data gives the size and hashes unless they are
    overridden; name_units overrides the UTF-16 code units of the name and
    raw_name the stored name bytes themselves."""

    def __init__(self, name, data, protected=True, status=None, size=None,
                 md5=None, md5_16k=None, name_units=None, entry_size=None, raw_name=None):
        self.name = name
        self.data = data
        self.protected = protected
        self.status = (1 if protected else 0) if status is None else status
        self.size = len(data) if size is None else size
        self.md5 = hashlib.md5(data).digest() if md5 is None else md5
        self.md5_16k = hashlib.md5(data[:16384]).digest() if md5_16k is None else md5_16k
        self.name_units = name_units
        self.entry_size = entry_size
        self.raw_name = raw_name

    def name_bytes(self):
        if self.raw_name is not None:
            return self.raw_name
        if self.name_units is not None:
            return b"".join(struct.pack("<H", unit) for unit in self.name_units)
        return self.name.encode("utf-16-le")

    def encode(self):
        name = self.name_bytes()
        size = 56 + len(name) if self.entry_size is None else self.entry_size
        return struct.pack("<QQQ16s16s", size, self.status, self.size, self.md5,
                           self.md5_16k) + name


def file_list(entries):
    return b"".join(entry.encode() for entry in entries)


def _multiply_region(coefficient, data):
    # The translation table holds the 256 products by coefficient, each one
    # computed bit by bit.
    table = bytes(gf_multiply(coefficient, b) for b in range(256))
    return data.translate(table)


def recovery_data(entries, volume):
    """Data area of recovery volume `volume` (1, 2, ...)."""
    length = max((entry.size for entry in entries), default=0)
    accumulator = 0
    protected = [entry for entry in entries if entry.status & 1]
    for j, entry in enumerate(protected):
        coefficient = gf_power((j + 1) & 0xFF, volume - 1)
        data = entry.data.ljust(length, b"\0")[:length]
        accumulator ^= int.from_bytes(_multiply_region(coefficient, data), "little")
    return accumulator.to_bytes(length, "little")


def build_file(entries, volume, *, data=None, list_bytes=None, magic=MAGIC,
               file_version=FILE_VERSION, generator_version=GENERATOR_VERSION,
               set_hash=b"\x11" * 16, file_count=None, list_offset=None,
               list_size=None, data_offset=None, data_size=None, volume_number=None,
               control_hash=None, trailer=b""):
    """Bytes of one PAR 1.0 file. Every header field can be overridden; the
    control hash is computed over the final bytes unless given."""
    if list_bytes is None:
        list_bytes = file_list(entries)
    if data is None:
        data = recovery_data(entries, volume) if volume > 0 else b""
    body_offset = HEADER_SIZE
    lo = body_offset if list_offset is None else list_offset
    ls = len(list_bytes) if list_size is None else list_size
    do = (body_offset + len(list_bytes) if data else 0) if data_offset is None else data_offset
    ds = len(data) if data_size is None else data_size
    count = len(entries) if file_count is None else file_count
    number = volume if volume_number is None else volume_number
    body = list_bytes + data + trailer

    def header(digest):
        return struct.pack(HEADER_FORMAT, magic, file_version, generator_version, digest,
                           set_hash, number, count, lo, ls, do, ds)

    tail = header(b"\0" * 16)[32:] + body
    digest = hashlib.md5(tail).digest() if control_hash is None else control_hash
    return header(digest) + body


def volume_name(base, volume, upper=False):
    if volume == 0:
        extension = "PAR" if upper else "par"
    else:
        extension = ("P%02d" if upper else "p%02d") % volume
    return "%s.%s" % (base, extension)


def write_set(directory, base, entries, volumes, index=True, upper=False, **options):
    """Writes the index file (volume 0) when asked and the given volumes;
    returns the paths written."""
    paths = []
    for volume in ([0] if index else []) + list(volumes):
        path = os.path.join(directory, volume_name(base, volume, upper))
        with open(path, "wb") as f:
            f.write(build_file(entries, volume, **options))
        paths.append(path)
    return paths


def main(argv):
    parser = argparse.ArgumentParser(description="Write a PAR 1.0 recovery set.")
    parser.add_argument("base", help="path of the set without extension")
    parser.add_argument("files", nargs="+", help="data files to protect")
    parser.add_argument("--volumes", default="1", help="comma-separated volume numbers")
    parser.add_argument("--no-index", action="store_true", help="write no .par index file")
    args = parser.parse_args(argv)
    entries = []
    for name in args.files:
        with open(name, "rb") as f:
            entries.append(Entry(os.path.basename(name), f.read()))
    volumes = [int(v) for v in args.volumes.split(",") if v]
    directory, base = os.path.split(args.base)
    for path in write_set(directory or ".", base, entries, volumes, index=not args.no_index):
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
