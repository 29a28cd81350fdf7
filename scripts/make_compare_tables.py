#!/usr/bin/env python3
"""Writes generated tables for scripts/compare_runs.sh (--add DIR).

    scripts/make_compare_tables.py DIR

Tables of several record lengths, large enough for many blocks of the
record scan, clean and damaged in every way the record check knows (control
bytes, bytes from 0x7F up, flags other than ' ' and '*', end-of-file bytes
over a flag), damage in runs and at block edges, binary and lock fields,
header counts larger and smaller than the file, a partial last record, runs
of records of zero bytes, record lengths in the header longer and shorter
than the fields, and tiny tables. The same call always writes the same files.
"""
import os
import random
import struct
import sys

BLOCK = 1 << 20  # the scan's block size; damage is put round its edges


def header(count, fields, record_length=None, version=0x03):
    if record_length is None:
        record_length = 1 + sum(f[2] for f in fields)
    length = 32 * len(fields) + 33
    out = bytearray(struct.pack("<BBBBIHH", version, 124, 5, 17, count & 0xFFFFFFFF, length,
                                record_length))
    out += bytes(20)
    for name, ftype, flen in fields:
        d = bytearray(32)
        d[0:len(name)] = name.encode("ascii")
        d[11] = ord(ftype)
        d[16] = flen
        out += d
    out += b"\x0d"
    return out


def text_fields(record_length):
    fields, left, i = [], record_length - 1, 0
    while left > 0:
        n = min(left, 40)
        fields.append(("F%d" % i, "C", n))
        left -= n
        i += 1
    return fields


def clean_record(rng, fields, record_length):
    flag = b"*" if rng.random() < 0.01 else b" "
    body = bytearray()
    for _, ftype, n in fields:
        if ftype in "IBMT" or ftype == "@":
            body += bytes(rng.getrandbits(8) for _ in range(n))
        else:
            body += bytes(rng.choice(b"ABCDEFGHIJ klmnop0123456789") for _ in range(n))
    rec = bytearray(flag + body)
    return (rec + b" " * record_length)[:record_length]


BAD_BYTES = [0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1A, 0x1F, 0x7F, 0x80, 0xE9, 0xFF]
BAD_FLAGS = [0x00, 0x1A, ord("A"), ord("#"), 0x7F, 0xE9]


def damage(rng, rec, how_many=1):
    for _ in range(how_many):
        if rng.random() < 0.2:
            rec[0] = rng.choice(BAD_FLAGS)
        elif len(rec) > 1:
            rec[rng.randrange(1, len(rec))] = rng.choice(BAD_BYTES)


def make(rng, record_length, count, damaged=lambda i: False, fields=None, stored=None,
         header_count=None, tail=b"\x1a", version=0x03, header_length_of=None):
    fields = fields or text_fields(record_length)
    length_in_header = stored if stored is not None else record_length
    out = header(count if header_count is None else header_count, fields, length_in_header,
                 version)
    body = bytearray()
    for i in range(count):
        rec = clean_record(rng, fields, length_in_header)
        if damaged(i):
            damage(rng, rec, rng.choice([1, 1, 2, 5]))
        body += rec
    return bytes(out + body + tail)


def near_block_edge(record_length, header_length):
    def hit(i):
        start = header_length + i * record_length
        end = start + record_length
        return (start // BLOCK) != ((end - 1) // BLOCK) or (start % BLOCK) < 3 * record_length
    return hit


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(18)
    tables = {}
    tables["g_clean20"] = make(rng, 20, 120000)
    tables["g_dmg20"] = make(rng, 20, 120000, lambda i: rng.random() < 0.005)
    f150 = text_fields(150)
    h150 = 32 * len(f150) + 33
    tables["g_edges150"] = make(rng, 150, 30000, near_block_edge(150, h150))
    tables["g_runs150"] = make(rng, 150, 30000, lambda i: i % 1000 < 100)
    tables["g_sparse150"] = make(rng, 150, 30000, lambda i: i % 997 == 0)
    tables["g_allbad33"] = make(rng, 33, 40000, lambda i: True)
    # A header count above what the file holds, with a partial last record.
    short = bytearray(make(rng, 150, 25000, lambda i: i % 500 == 0, header_count=30000, tail=b""))
    tables["g_short150"] = bytes(short + b"  partial")
    tables["g_cutlast20"] = make(rng, 20, 80000, lambda i: i % 3000 == 7, tail=b"")[:-7]
    tables["g_smallcount20"] = make(rng, 20, 90000, lambda i: i % 400 == 3, header_count=50001)
    lock_fields = [("NAME", "C", 20), ("_dbaselock", "C", 16), ("QTY", "I", 4),
                   ("PRICE", "B", 8), ("NOTE", "M", 4), ("WHEN", "T", 8), ("CITY", "C", 30)]
    tables["g_lockbin"] = make(rng, 91, 40000, lambda i: i % 37 == 0, fields=lock_fields)
    tables["g_lockbin30"] = make(rng, 91, 20000, lambda i: i % 41 == 0, fields=lock_fields,
                                 version=0x30)
    # Record lengths in the header longer and shorter than the fields.
    tables["g_longrec"] = make(rng, 150, 20000, lambda i: i % 101 == 0, fields=f150, stored=157)
    tables["g_shortrec"] = make(rng, 150, 20000, lambda i: i % 101 == 0, fields=f150, stored=141)
    # Runs of records of zero bytes (for /D), one across a block edge, the last record too.
    zeros = bytearray(make(rng, 150, 30000, lambda i: i % 301 == 0))
    for first, count in [(0, 2), (500, 1), (6985, 12), (14000, 300), (29990, 10)]:
        at = h150 + first * 150
        zeros[at:at + count * 150] = bytes(count * 150)
    tables["g_zeros150"] = bytes(zeros)
    tables["g_wide4000"] = make(rng, 4000, 700, lambda i: i % 50 == 0)
    tables["g_flags1"] = make(rng, 1, 60000, lambda i: i % 777 == 0, fields=[])
    tables["g_two"] = make(rng, 20, 2, lambda i: i == 0)
    tables["g_one"] = make(rng, 20, 1, lambda i: True)
    tables["g_none"] = make(rng, 20, 0)
    tables["g_negcount"] = make(rng, 20, 5000, lambda i: i % 9 == 0, header_count=0x80000010)
    for name, data in tables.items():
        with open(os.path.join(out_dir, name + ".dbf"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
