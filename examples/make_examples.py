#!/usr/bin/env python3
"""Writes the small example tables of this folder (run from anywhere)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

FIELDS = [("NAME", "C", 12, 0), ("CITY", "C", 10, 0), ("AMOUNT", "N", 8, 2), ("JOINED", "D", 8, 0)]
ROWS = [
    ("Ada Byron", "London", "  120.50", "18151210"),
    ("Alan Kay", "Boston", "   75.00", "19400517"),
    ("Grace Lee", "Arlington", " 1999.99", "19061209"),
    ("Ken Olsen", "Maynard", "    5.25", "19260220"),
    ("Edsger D", "Nuenen", "  310.00", "19300511"),
]


def header(count, fields, version=0x03, date=(124, 5, 17)):
    record_length = 1 + sum(f[2] for f in fields)
    length = 32 * len(fields) + 33
    out = bytearray(struct.pack("<BBBBIHH", version, *date, count, length, record_length))
    out += bytes(20)
    for name, ftype, flen, dec in fields:
        d = bytearray(32)
        d[0:len(name)] = name.encode("ascii")
        d[11] = ord(ftype)
        d[16] = flen
        d[17] = dec
        out += d
    out += b"\x0d"
    return out


def record(row, flag=b" "):
    body = b"".join(v.encode("latin-1").ljust(f[2])[: f[2]] for v, f in zip(row, FIELDS))
    return flag + body


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


healthy = header(len(ROWS), FIELDS) + b"".join(record(r) for r in ROWS) + b"\x1a"
write("customers.dbf", healthy)

damaged = bytearray(healthy)
recs = [bytearray(record(r)) for r in ROWS]
recs[1][0] = 0x1A              # an end-of-file byte over the deletion flag
recs[2][5] = 0x09              # a tab inside NAME
recs[2][20] = 0x00             # NUL bytes inside CITY
recs[2][21] = 0x00
recs[3][0] = 0x00              # a zeroed deletion flag
recs[4][2] = 0xE9              # an accented letter: bad only with /X
write("damaged.dbf", header(len(ROWS), FIELDS) + b"".join(bytes(r) for r in recs) + b"\x1a")

write("badcount.dbf", header(12, FIELDS) + b"".join(record(r) for r in ROWS) + b"\x1a")

write("noeof.dbf", header(len(ROWS), FIELDS) + b"".join(record(r) for r in ROWS))

# The header of this copy was overwritten by garbage; customers.dbf is its healthy twin.
broken = bytearray(healthy)
broken[0:64] = bytes(range(0xC0, 0x100))
write("badheader.dbf", bytes(broken))

# A dBASE III table with a memo field, and its memo file: three memos of one
# 512-byte block each after the 512-byte header. Two faults: the header's next
# free block was zeroed, and record 3 points far past the end of the file.
NOTE_FIELDS = [("NAME", "C", 12, 0), ("NOTES", "M", 10, 0)]
NOTES = [
    ("Ada Byron", "First to publish a program."),
    ("Alan Kay", "Asked for a reading machine."),
    ("Grace Lee", "Found the moth in the relay."),
    ("Ken Olsen", ""),
]
memo = bytearray(512)
note_rows = []
for name, text in NOTES:
    pointer = ""
    if text:
        pointer = str(len(memo) // 512).rjust(10)
        memo += (text.encode("ascii") + b"\x1a\x1a").ljust(512, b"\x00")
    note_rows.append(b" " + name.encode("ascii").ljust(12) + pointer.encode("ascii").ljust(10))
note_rows[2] = note_rows[2][:13] + b"      9999"
write("notes.dbf", header(len(NOTES), NOTE_FIELDS, version=0x83) + b"".join(note_rows) + b"\x1a")
write("notes.dbt", bytes(memo))  # next free block 0 (bytes 0-3), where 4 belongs
