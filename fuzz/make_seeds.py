#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets from small real tables.

Usage: fuzz/make_seeds.py TABLES_DIR   (writes fuzz/seeds, fuzz/seeds-index, fuzz/seeds-export
                                        and fuzz/seeds-val)

fuzz_table: a u32 little-endian length N, the N bytes of the table, then its blob file; a table
without a blob file gets N = 0xFFFFFFFF (no blob file at all).
fuzz_index: a u32 length and the table, then per companion a u8 length, its extension, a u32
length and its content.
fuzz_export: a u8 choosing the format settings, a u8 choosing the order (0 the table's own, n the
n-th index), then the table and its companions (blob file included) as for fuzz_index.
fuzz_val: a u8 field count, the fields' (type, size) pairs, then the .VAL file; the fields are
those the .VAL file's own field list names. Paradox 3.x files (version 0x01, without a field
list) are made from their layout on the fields of real tables (PARADOX3_VALS).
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
    ("db/AREACODES.DB", ["PX", "XG0"]),
    ("joins/multiple.db", ["PX", "X02", "X04"]),
    ("joins/case.db", ["x01"]),
]

# Every field kind with its blob and index files; (settings choice, order choice) per table.
EXPORTED = [
    ("fields/bcd.db", [], 1, 0), ("fields/bytes.db", [], 0, 0),
    ("fields/date35.db", [], 2, 0), ("fields/date4.db", [], 1, 0),
    ("fields/date5.db", [], 3, 0), ("fields/date7.db", [], 2, 0),
    ("fields/time.db", [], 2, 0), ("fields/timestamp.db", [], 1, 0),
    ("fields/logical.db", [], 0, 0), ("fields/long.db", ["px"], 0, 1),
    ("fields/memo.db", ["mb", "px"], 0, 1), ("fields/fmemo.db", ["mb", "px"], 1, 1),
    ("fields/graphic240.db", ["mb", "px"], 0, 1),
    ("db/CUSTOMER.DB", ["MB", "PX", "X06", "Y06"], 1, 2),
    ("db/HERCULES.DB", ["MB", "PX"], 2, 1), ("db/ROMAN8.db", [], 0, 0),
    ("db/DECIMAL.DB", [], 3, 0), ("db/GENERAL.DB", ["PX"], 1, 1),
    ("db/SERVER.DB", ["PX"], 0, 1), ("db/AREACODE.DB", ["PX"], 2, 1),
    ("encrypt/encrypted.db", [], 0, 0), ("encrypt/encrypted35.db", [], 1, 0),
    ("joins/C.DB", ["PX", "X02", "X03", "Y02", "Y03"], 0, 3),
    ("joins/fk4.db", ["px", "XG0", "YG0"], 1, 2),
    ("joins/case.db", ["x01", "y01"], 2, 1),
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


def table_with_companions(src, db, companions):
    table = read(src, db)
    data = struct.pack("<I", len(table)) + table
    stem = os.path.splitext(db)[0]
    for ext in companions:
        content = read(src, stem + "." + ext)
        data += bytes([len(ext)]) + ext.upper().encode() + struct.pack("<I", len(content))
        data += content
    return data


def write_export_seeds(src, out):
    os.makedirs(out, exist_ok=True)
    for db, companions, settings, order in EXPORTED:
        data = bytes([settings, order]) + table_with_companions(src, db, companions)
        name = os.path.splitext(db)[0].replace("/", "_").lower()
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def write_val_seeds(src, out):
    os.makedirs(out, exist_ok=True)
    for folder, _, files in sorted(os.walk(src)):
        for name in sorted(files):
            if not name.lower().endswith(".val"):
                continue
            val = read(folder, name)
            footer = struct.unpack_from("<I", val, 0x09)[0]
            count = struct.unpack_from("<H", val, footer)[0]
            types = val[footer + 6 + 2 * count:footer + 6 + 4 * count]
            rel = os.path.relpath(os.path.join(folder, name), src)
            seed = os.path.splitext(rel)[0].replace("/", "_").lower()
            with open(os.path.join(out, seed), "wb") as f:
                f.write(bytes([count]) + types + val)


# (seed name, fields as (type, size), rules): a rule is (field from 0, required, lookup table,
# lookup options, minimum, maximum, default, picture); None or b"" where there is none.
ORDERS_FIELDS = [(0x06, 8), (0x06, 8), (0x02, 4), (0x02, 4), (0x01, 7), (0x05, 8), (0x05, 8),
                 (0x05, 8), (0x01, 6), (0x01, 7), (0x01, 3)]
C_FIELDS = [(0x04, 4), (0x04, 4), (0x04, 4)]
PARADOX3_VALS = [
    ("p3_orders", ORDERS_FIELDS, [
        (0, True, None, 0, b"", b"", b"", None),
        (1, False, "CUSTOMER.DB", 3, b"", b"", b"", None),
        (4, False, None, 0, b"", b"", b"UPS\0\0\0\0", "DHL,Emery,FedEx,UPS,US Mail"),
        (8, False, None, 0, b"", b"", b"", "FOB,Net 30"),
        (9, False, None, 0, b"", b"", b"", "C{ash,heck,redit},Visa,MC,AmEx"),
        (10, False, None, 0, b"", b"", b"", "&~~"),
    ]),
    ("p3_c_bounds", C_FIELDS, [
        (0, False, None, 0, b"", b"", b"", None),  # a cleared rule
        (1, True, None, 0, b"\x80\0\0\x01", b"\x80\0\0\x09", b"\x80\0\0\x02", None),
        (2, False, "B.db", 3, b"", b"", b"", "*#"),
    ]),
    ("p3_empty", C_FIELDS, []),
]


def paradox3_val(rules):
    """The bytes of a version 0x01 .VAL file (docs/val-format.md)."""
    out = bytearray(0x35)
    out[0:3] = bytes([0x2A, 0x01, len(rules)])
    out[3:7] = b"\x10\0\0\x44"
    marker = b"\x5C\0\0\x4D"
    for field, required, lookup, options, minimum, maximum, default, picture in rules:
        record = bytearray(0x1C)
        record[0] = field
        record[1] = len(picture) + 1 if picture else 0
        record[2] = 1 if required else 0
        record[3] = options if lookup else 0
        values = b""
        if lookup:
            record[0x04:0x08] = marker
            values += lookup.encode().ljust(0x50, b"\0")
        for at, value in ((0x0C, minimum), (0x10, maximum), (0x14, default)):
            if value:
                record[at:at + 4] = marker
                values += value
        if picture:
            record[0x18:0x1C] = marker
            values += picture.encode() + b"\0"
        out += record + values
    return bytes(out)


def write_paradox3_val_seeds(out):
    for name, fields, rules in PARADOX3_VALS:
        header = bytes([len(fields)]) + b"".join(bytes(f) for f in fields)
        with open(os.path.join(out, name), "wb") as f:
            f.write(header + paradox3_val(rules))


def main():
    src = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    write_index_seeds(src, os.path.join(here, "seeds-index"))
    write_export_seeds(src, os.path.join(here, "seeds-export"))
    write_val_seeds(src, os.path.join(here, "seeds-val"))
    write_paradox3_val_seeds(os.path.join(here, "seeds-val"))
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
