#!/usr/bin/env python3
"""Writes a hostile seed from the fixture's recovery set:
  hostile-seed.py TOOLS_DIR INDEX_FILE DATA_DIR OUT_FILE
The main packet gives a block size of 2^40 bytes, far past every file, and
each file's one checksum entry holds the true CRC-32 of the file padded with
zeros to that size beside a false MD5: verify once hashed all those zeros for
every file, for hours."""
import os
import sys

tools, index, data, out = sys.argv[1:5]
sys.path.insert(0, tools)
import par2packets as pp  # noqa: E402

BLOCK_SIZE = 2 ** 40
packets = [p for p in pp.read_packets(index) if p.type != pp.TYPE_RECVSLIC]
names = {p.file_id: p.name for p in packets if p.type == pp.TYPE_FILEDESC}
for p in packets:
    if p.type == pp.TYPE_MAIN:
        p.block_size = BLOCK_SIZE
    elif p.type == pp.TYPE_IFSC:
        with open(os.path.join(data, names[p.file_id].decode()), "rb") as f:
            p.entries = [(b"\x01" * 16, pp.crc32_zero_padded(f.read(), BLOCK_SIZE))]
pp.restamp(packets)
pp.write_packets(out, packets)
