#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_table from small real tables.

Usage: fuzz/make_seeds.py TABLES_DIR [OUT_DIR]   (OUT_DIR defaults to fuzz/seeds)

A seed is a u32 little-endian length N, the N bytes of the table, then its blob file; a table
without a blob file gets N = 0xFFFFFFFF (no blob file at all).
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


def main():
    src = sys.argv[1]
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "seeds")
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
