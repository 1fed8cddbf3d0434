#!/usr/bin/env python3
"""Reads, edits and writes PAR 2.0 recovery files packet by packet, so that
end-to-end tests can build damaged and hostile sets (absurd counts, names
with "..", wrong sizes) that still pass the packet checks.

Every packet is a 64-byte header (magic "PAR2\\0PKT", u64 length of the
whole packet, MD5 of bytes 32 to the end, recovery set id, 16-byte type)
followed by a body; integers are little-endian. Identity rules:
  packet hash     = MD5(packet bytes 32 .. end)
  recovery set id = MD5(main packet body)
  file id         = MD5(16 KiB hash + u64 file length + stored name)

As a module:
  packets = read_packets(path)           # list of Packet, in file order
  p = find(packets, TYPE_FILEDESC)[0]
  p.name = b"../escape"                  # typed fields rewrite the body
  p.file_id = file_id(p.hash_16k, p.file_length, p.name)
  restamp(packets)                       # new set id, every packet rehashed
  write_packets(path, packets)
  rename_in_set([index, vol1], b"a.txt", b"../a.txt")   # all ids follow
  edit_set(paths, edit)                  # edit(packet) on every packet, restamped
As a command:  par2packets.py dump FILE.par2   (one line per packet)
               par2packets.py check FILE.par2  (identity rules; exit 1 on a fault)
"""
import hashlib
import struct
import sys
import zlib

MAGIC = b"PAR2\0PKT"
HEADER_SIZE = 64
TYPE_MAIN = b"PAR 2.0\0Main\0\0\0\0"
TYPE_FILEDESC = b"PAR 2.0\0FileDesc"
TYPE_IFSC = b"PAR 2.0\0IFSC\0\0\0\0"
TYPE_RECVSLIC = b"PAR 2.0\0RecvSlic"
TYPE_CREATOR = b"PAR 2.0\0Creator\0"

TYPE_NAMES = {
    TYPE_MAIN: "main",
    TYPE_FILEDESC: "file description",
    TYPE_IFSC: "input file slice checksum",
    TYPE_RECVSLIC: "recovery slice",
    TYPE_CREATOR: "creator",
}


def md5(data):
    return hashlib.md5(data).digest()


def file_id(hash_16k, file_length, name):
    """The file id of a file description: MD5 of the 16 KiB hash, the
    length and the name without padding."""
    return md5(hash_16k + struct.pack("<Q", file_length) + name)


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


class Packet:
    """One packet: header fields and the body (bytes after the header).

    `length` is written as it stands when `keep_length` is set (for packets
    that lie about their size); otherwise it follows the body. `packet_hash`
    likewise is recomputed by rehash() only.
    """

    def __init__(self, ptype, body, set_id=b"\0" * 16, packet_hash=None, length=None, offset=None):
        self.type = bytes(ptype)
        self.body = bytearray(body)
        self.set_id = bytes(set_id)
        self.length = HEADER_SIZE + len(body) if length is None else length
        self.keep_length = length is not None and length != HEADER_SIZE + len(body)
        self.packet_hash = packet_hash if packet_hash is not None else self.computed_hash()
        self.offset = offset

    # --- identity -------------------------------------------------------
    def computed_hash(self):
        return md5(self.set_id + self.type + bytes(self.body))

    def hash_ok(self):
        return self.packet_hash == self.computed_hash()

    def rehash(self):
        if not self.keep_length:
            self.length = HEADER_SIZE + len(self.body)
        self.packet_hash = self.computed_hash()
        return self

    def to_bytes(self):
        length = self.length if self.keep_length else HEADER_SIZE + len(self.body)
        return MAGIC + struct.pack("<Q", length) + self.packet_hash + self.set_id + self.type + bytes(self.body)

    @property
    def type_name(self):
        return TYPE_NAMES.get(self.type, repr(self.type))

    # --- body fields ----------------------------------------------------
    def _get(self, fmt, at):
        return struct.unpack_from(fmt, self.body, at)[0]

    def _set(self, fmt, at, value):
        struct.pack_into(fmt, self.body, at, value)

    # main: u64 block size, u32 recoverable count, file ids
    block_size = property(lambda s: s._get("<Q", 0), lambda s, v: s._set("<Q", 0, v))
    recoverable_count = property(lambda s: s._get("<I", 8), lambda s, v: s._set("<I", 8, v))

    @property
    def file_ids(self):
        return [bytes(self.body[12 + 16 * i:28 + 16 * i]) for i in range((len(self.body) - 12) // 16)]

    @file_ids.setter
    def file_ids(self, ids):
        self.body[12:] = b"".join(ids)

    # file description: file id, full hash, 16 KiB hash, u64 length, name
    # input file slice checksum: file id, then (MD5, u32 CRC) entries
    def _hash_field(at):
        return property(lambda s: bytes(s.body[at:at + 16]),
                        lambda s, v: s.body.__setitem__(slice(at, at + 16), bytes(v)))

    file_id = _hash_field(0)
    hash_full = _hash_field(16)
    hash_16k = _hash_field(32)
    file_length = property(lambda s: s._get("<Q", 48), lambda s, v: s._set("<Q", 48, v))

    @property
    def name(self):
        return bytes(self.body[56:]).split(b"\0", 1)[0]

    @name.setter
    def name(self, value):
        self.body[56:] = pad4(bytes(value))

    del _hash_field

    @property
    def entries(self):
        data = self.body[16:]
        return [(bytes(data[i:i + 16]), struct.unpack_from("<I", data, i + 16)[0])
                for i in range(0, len(data) - len(data) % 20, 20)]

    @entries.setter
    def entries(self, values):
        self.body[16:] = b"".join(h + struct.pack("<I", crc) for h, crc in values)

    # recovery slice: u32 exponent, data
    exponent = property(lambda s: s._get("<I", 0), lambda s, v: s._set("<I", 0, v))

    @property
    def creator_text(self):
        return bytes(self.body).split(b"\0", 1)[0]

    def __repr__(self):
        return "<%s packet, %d bytes at %s>" % (self.type_name, self.length, self.offset)


def parse_packets(data, resync=True):
    """The valid packets of a byte string, in order. A packet counts when its
    magic, length (at least 64, a multiple of 4, inside the data) and hash
    check; with resync, anything else is skipped a byte at a time."""
    packets = []
    offset = 0
    while offset + HEADER_SIZE <= len(data):
        if data[offset:offset + 8] != MAGIC:
            if not resync:
                break
            found = data.find(MAGIC, offset + 1)
            if found < 0:
                break
            offset = found
            continue
        length, packet_hash = struct.unpack_from("<Q16s", data, offset + 8)
        if length < HEADER_SIZE or length % 4 or offset + length > len(data):
            offset += 1
            continue
        set_id = bytes(data[offset + 32:offset + 48])
        ptype = bytes(data[offset + 48:offset + 64])
        body = bytes(data[offset + 64:offset + length])
        packet = Packet(ptype, body, set_id, packet_hash, offset=offset)
        if not packet.hash_ok():
            offset += 1
            continue
        packets.append(packet)
        offset += length
    return packets


def read_packets(path, resync=True):
    with open(path, "rb") as f:
        return parse_packets(f.read(), resync)


def write_packets(path, packets, garbage_between=b""):
    with open(path, "wb") as f:
        f.write(garbage_between.join(p.to_bytes() for p in packets))


def find(packets, ptype):
    return [p for p in packets if p.type == ptype]


def set_id_of(packets):
    """The recovery set id the main packet's body defines."""
    mains = find(packets, TYPE_MAIN)
    if not mains:
        raise ValueError("no main packet")
    return md5(bytes(mains[0].body))


def restamp(packets, set_id=None):
    """Gives every packet the set id of the (edited) main packet, or the one
    given, and rehashes them all."""
    new_id = set_id if set_id is not None else set_id_of(packets)
    for p in packets:
        p.set_id = new_id
        p.rehash()
    return new_id


def edit_set(paths, edit):
    """Applies edit(packet) to every packet of every file of a set, then gives
    them all the set id of the first (edited) main packet, rehashes them and
    writes each file back. Returns the new set id."""
    sets = [read_packets(path) for path in paths]
    for packets in sets:
        for p in packets:
            edit(p)
    new_id = set_id_of([p for packets in sets for p in packets])
    for path, packets in zip(paths, sets):
        restamp(packets, new_id)
        write_packets(path, packets)
    return new_id


def rename_in_set(paths, old_name, new_name):
    """Stores a file of the set under another name, keeping every identity
    rule: the file id follows the name, and the main packet and the input
    file slice checksum packets follow the file id (the main packet's ids
    stay in ascending order). Returns the new set id."""
    renamed = {}
    for path in paths:
        for p in find(read_packets(path), TYPE_FILEDESC):
            if p.name == old_name:
                renamed[p.file_id] = file_id(p.hash_16k, p.file_length, new_name)
    if not renamed:
        raise ValueError("no file named %r in the set" % old_name)

    def edit(p):
        if p.type == TYPE_FILEDESC and p.name == old_name:
            p.name = new_name
            p.file_id = renamed[p.file_id]
        elif p.type == TYPE_IFSC and p.file_id in renamed:
            p.file_id = renamed[p.file_id]
        elif p.type == TYPE_MAIN:
            ids = [renamed.get(i, i) for i in p.file_ids]
            count = p.recoverable_count
            p.file_ids = sorted(ids[:count], key=lambda h: h[::-1]) + sorted(ids[count:], key=lambda h: h[::-1])

    return edit_set(paths, edit)


def _times_mod_p(a, b):
    """a * b modulo the CRC-32 polynomial, both in the reflected bit order
    the CRC register uses (bit 31 is x^0)."""
    product = 0
    for bit in range(31, -1, -1):
        if a & (1 << bit):
            product ^= b
        b = (b >> 1) ^ 0xEDB88320 if b & 1 else b >> 1
    return product


def crc32_zero_padded(data, block_size):
    """The CRC-32 of data followed by zeros up to block_size bytes, as an
    input file slice checksum entry holds it for a short block, in time
    that does not grow with the zeros: each zero byte multiplies the CRC
    register by x^8, so all of them by x^(8 * count)."""
    count = block_size - len(data)
    factor, power = 1 << 31, 1 << 23  # x^0 and x^8
    while count:
        if count & 1:
            factor = _times_mod_p(factor, power)
        power = _times_mod_p(power, power)
        count >>= 1
    register = zlib.crc32(data) ^ 0xFFFFFFFF
    return _times_mod_p(factor, register) ^ 0xFFFFFFFF


def main_packet(block_size, file_ids, recoverable=None):
    body = struct.pack("<QI", block_size, len(file_ids) if recoverable is None else recoverable)
    return Packet(TYPE_MAIN, body + b"".join(file_ids))


def description_packet(name, file_length, hash_full, hash_16k):
    body = file_id(hash_16k, file_length, name) + hash_full + hash_16k + struct.pack("<Q", file_length)
    return Packet(TYPE_FILEDESC, body + pad4(name))


def verification_packet(fid, entries):
    return Packet(TYPE_IFSC, fid + b"".join(h + struct.pack("<I", crc) for h, crc in entries))


def recovery_packet(exponent, data):
    return Packet(TYPE_RECVSLIC, struct.pack("<I", exponent) + bytes(data))


def creator_packet(text=b"Created by velmoran-solvane version 1.1.0."):
    return Packet(TYPE_CREATOR, pad4(text))


def check(data):
    """The identity-rule violations of a recovery file's packets (empty when
    sound): every byte belongs to a valid packet, every set id is the main
    packet's body hash, every file id follows from its description, and the
    main packet lists each described file id in ascending order."""
    problems = []
    packets = parse_packets(data)
    covered = sum(p.length for p in packets)
    if covered != len(data):
        problems.append("%d of %d bytes are not in valid packets" % (len(data) - covered, len(data)))
    mains = find(packets, TYPE_MAIN)
    if not mains:
        return problems + ["no main packet"]
    set_id = md5(bytes(mains[0].body))
    for p in packets:
        if p.set_id != set_id:
            problems.append("%r has set id %s, not %s" % (p, p.set_id.hex(), set_id.hex()))
        if p.length % 4:
            problems.append("%r length is not a multiple of 4" % p)
    ids = mains[0].file_ids
    if ids != sorted(ids, key=lambda h: h[::-1]):
        problems.append("main packet file ids are not in ascending order")
    for p in find(packets, TYPE_FILEDESC):
        if p.file_id != file_id(p.hash_16k, p.file_length, p.name):
            problems.append("%r file id does not match its hash, length and name" % p)
        if p.file_id not in ids:
            problems.append("%r file id is not in the main packet" % p)
    for p in find(packets, TYPE_IFSC):
        if p.file_id not in ids:
            problems.append("%r file id is not in the main packet" % p)
    return problems


def dump(path):
    for p in read_packets(path):
        line = "%8d %-26s len %-7d set %s" % (p.offset, p.type_name, p.length, p.set_id.hex())
        if p.type == TYPE_MAIN:
            line += " block %d, %d/%d files" % (p.block_size, p.recoverable_count, len(p.file_ids))
        elif p.type == TYPE_FILEDESC:
            line += " id %s length %d name %r" % (p.file_id.hex(), p.file_length, p.name)
        elif p.type == TYPE_IFSC:
            line += " id %s, %d blocks" % (p.file_id.hex(), len(p.entries))
        elif p.type == TYPE_RECVSLIC:
            line += " exponent %d" % p.exponent
        elif p.type == TYPE_CREATOR:
            line += " %r" % p.creator_text
        print(line)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("dump", "check"):
        sys.exit("usage: par2packets.py dump|check FILE.par2")
    if sys.argv[1] == "dump":
        dump(sys.argv[2])
    else:
        with open(sys.argv[2], "rb") as f:
            found = check(f.read())
        for problem in found:
            print(problem)
        sys.exit(1 if found else 0)
