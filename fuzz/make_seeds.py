#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets from small real tables.

Usage: fuzz/make_seeds.py TABLES_DIR   (writes fuzz/seeds and fuzz/seeds-index)

fuzz_table: a u32 little-endian length N, the N bytes of the table, then its blob file; a table
without a blob file gets N = 0xFFFFFFFF (no blob file at all).
fuzz_index: a u32 length and the table, then per companion a u8 length, its extension, a u32
length and its content.
"""
import os
import struct
import sys

TABLES = [
    "db/DECIMAL.DB", "db/GENERAL.DB", "db/ROMAN8.db", "db/SERVER.DB",
    ("db/HERCULES.DB", "db/HERCULES.MB"),
    "encrypt/encrypted.db", "encrypt/encrypted35.db",
    "fields/bcd.db", "fields/bytes.db", "fields/date35.db", "fields/date7.db",
    "fields/logical.db", "fields/long.db", "fields/time.db", "fields/timestamp.db",
    ("fields/memo.db", "fields/memo.mb"), ("fields/fmemo.db", "fields/fmemo.mb"),
]

INDEXED = [
    ("joins/C.DB", ["PX", "X02", "X03"]),
    ("joins/fk4.db", ["px", "XG0"]),
    ("db/CUSTOMER.DB", ["PX", "X06"]),
    ("joins/multiple.db", ["PX", "X02", "X04"]),
    ("joins/case.db", ["x01"]),
]


def read(src, name):
    with open(os.path.join(src, name), "rb") as f:
        return f.read()


def write_index_seeds(src, out):
    os.makedirs(out, exist_ok=True)
    for db, companions in INDEXED:
        table = read(src, db)
        data = struct.pack("<I", len(table)) + table
        stem = os.path.splitext(db)[0]
        for ext in companions:
            content = read(src, stem + "." + ext)
            data += bytes([len(ext)]) + ext.upper().encode() + struct.pack("<I", len(content))
            data += content
        with open(os.path.join(out, stem.replace("/", "_").lower()), "wb") as f:
            f.write(data)


def main():
    src = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    write_index_seeds(src, os.path.join(here, "seeds-index"))
    out = os.path.join(here, "seeds")
    os.makedirs(out, exist_ok=True)
    for entry in TABLES:
        db, mb = (entry, None) if isinstance(entry, str) else entry
        table = open(os.path.join(src, db), "rb").read()
        if mb:
            data = struct.pack("<I", len(table)) + table + open(os.path.join(src, mb), "rb").read()
        else:
            data = struct.pack("<I", 0xFFFFFFFF) + table
        name = db.replace("/", "_").lower().replace(".db", "")
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
