#!/usr/bin/env python3
"""Reads an all-fields export back as its users would and compares every value with the table.

    readback.py READER FILE EXPECTED.json [--base64 | --omit] [--encoding NAME]

READER is csv (Python's csv module), pandas, or libreoffice (LibreOffice Calc, headless, reads
the file and writes every cell back as text). EXPECTED.json holds the table's fields (name, kind)
and its records' stored values in their own terms: day numbers, milliseconds, the bits of each
double, decimal strings, hex of the stored bytes; null for blank.

Exit code: 0 all equal, 1 a difference (each one printed), 77 the reader is not installed.
"""

import base64
import csv
import datetime
import decimal
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
EPOCH = datetime.datetime(1, 1, 1)  # day number 1


def double_of(bits_hex):
    return struct.unpack("<d", struct.pack("<Q", int(bits_hex, 16)))[0]


def same_double(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return struct.pack("<d", a) == struct.pack("<d", b)


def stamp_of(ms):
    return EPOCH + datetime.timedelta(milliseconds=ms - 86_400_000)


def check_text(kind, text, expected, binary):
    """None when `text` reads back (Python's own readers) to `expected`, else the reason."""
    if expected is None:
        return None if text == "" else "blank expected"
    if kind == "text":
        ok = text == expected
    elif kind == "double":
        ok = same_double(float(text), double_of(expected))
    elif kind == "int":
        ok = int(text) == expected
    elif kind == "bool":
        ok = text == ("True" if expected else "False")
    elif kind == "date":
        ok = datetime.date.fromisoformat(text) == datetime.date.fromordinal(expected)
    elif kind == "time":
        ok = datetime.time.fromisoformat(text) == (EPOCH + datetime.timedelta(milliseconds=expected)).time()
    elif kind == "timestamp":
        ok = datetime.datetime.fromisoformat(text) == stamp_of(expected)
    elif kind == "bcd":
        value = decimal.Decimal(text)
        ok = value == decimal.Decimal(expected) and value.as_tuple().exponent == decimal.Decimal(
            expected).as_tuple().exponent
    elif kind == "bytes":
        data = base64.b64decode(text, validate=True) if binary == "base64" else bytes.fromhex(text)
        ok = data == bytes.fromhex(expected)
    else:
        raise ValueError(kind)
    return None if ok else "differs"


def columns(table, binary):
    """(index into the records, field) of the columns the file has."""
    return [(i, f) for i, f in enumerate(table["fields"])
            if not (binary == "omit" and f["kind"] == "bytes")]


def compare_rows(header, rows, table, binary):
    failures = []
    cols = columns(table, binary)
    names = [f["name"] for _, f in cols]
    if header != names:
        failures.append("header %r, expected %r" % (header, names))
    records = table["records"]
    if len(rows) != len(records):
        failures.append("%d records, expected %d" % (len(rows), len(records)))
    for r, (row, record) in enumerate(zip(rows, records), start=1):
        if len(row) != len(cols):
            failures.append("record %d: %d values, expected %d" % (r, len(row), len(cols)))
            continue
        for text, (i, field) in zip(row, cols):
            try:
                reason = check_text(field["kind"], text, record[i], binary)
            except ValueError as e:
                reason = "does not read: %s" % e
            if reason:
                failures.append("record %d, %s: %r %s (stored %r)" % (r, field["name"], text, reason, record[i]))
    return failures


def read_csv_module(path, encoding):
    with open(path, encoding=encoding, errors="strict", newline="") as f:
        rows = list(csv.reader(f, strict=True))
    return rows[0], rows[1:]


def check_pandas(path, table, binary):
    try:
        import pandas
    except ImportError:
        print("SKIP: pandas is not installed for %s (Debian: python3-pandas)" % sys.executable)
        return SKIP
    failures = []
    # Texts as users read them by default; numbers also as pandas reads them by default, and with
    # float_precision="round_trip", which pandas needs for doubles of 16 and 17 digits.
    frame = pandas.read_csv(path, encoding="utf-8")
    exact = pandas.read_csv(path, encoding="utf-8", float_precision="round_trip")
    cols = columns(table, binary)
    if list(frame.columns) != [f["name"] for _, f in cols]:
        failures.append("columns %r" % list(frame.columns))
    if len(frame) != len(table["records"]):
        failures.append("%d rows, expected %d" % (len(frame), len(table["records"])))
    for r, record in enumerate(table["records"]):
        for i, field in cols:
            name, kind, stored = field["name"], field["kind"], record[i]
            if r >= len(frame):
                break
            cell = frame[name].iloc[r]
            blank = isinstance(cell, float) and math.isnan(cell)
            if stored is None:
                if not blank:
                    failures.append("record %d, %s: %r, expected blank" % (r + 1, name, cell))
                continue
            if kind == "double":
                value = double_of(stored)
                got = float(exact[name].iloc[r])
                if not same_double(got, value):
                    failures.append("record %d, %s: %r (round_trip), stored %r" % (r + 1, name, got, value))
                # pandas' default parser is exact up to 15 significant digits.
                if len(repr(abs(value)).split("e")[0].replace(".", "").strip("0")) <= 15:
                    if not same_double(float(cell), value):
                        failures.append("record %d, %s: %r, stored %r" % (r + 1, name, cell, value))
            elif kind == "int":
                if float(cell) != stored:
                    failures.append("record %d, %s: %r, stored %r" % (r + 1, name, cell, stored))
            elif kind == "timestamp":
                expected = stamp_of(stored)
                if datetime.datetime(1678, 1, 1) < expected < datetime.datetime(2262, 1, 1):
                    if pandas.Timestamp(cell).to_pydatetime() != expected:
                        failures.append("record %d, %s: %r, stored %r" % (r + 1, name, cell, expected))
            else:
                reason = check_text(kind, str(cell) if kind != "bool" else ("True" if cell else "False"),
                                    stored, binary)
                if reason:
                    failures.append("record %d, %s: %r %s" % (r + 1, name, cell, reason))
    return failures


def check_libreoffice(path, table, binary):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        print("SKIP: LibreOffice is not installed (Debian: libreoffice-calc-nogui)")
        return SKIP
    header, rows = read_csv_module(path, "utf-8")
    with tempfile.TemporaryDirectory() as work:
        # Comma, double quote, UTF-8 (76), from line 1; every column as text (format 2), so that
        # Calc keeps each cell as it read it; written back the same way.
        ncols = len(header)
        formats = "/".join("%d/2" % (c + 1) for c in range(ncols))
        source = os.path.join(work, "in.csv")
        shutil.copyfile(path, source)
        out_dir = os.path.join(work, "out")
        profile = "file://" + os.path.join(work, "profile")
        result = subprocess.run(
            [soffice, "-env:UserInstallation=" + profile, "--headless",
             "--infilter=CSV:44,34,76,1," + formats,
             "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,false,false",
             "--outdir", out_dir, source],
            capture_output=True, text=True, timeout=180)
        target = os.path.join(out_dir, "in.csv")
        if not os.path.exists(target):
            return ["LibreOffice wrote nothing: %s %s" % (result.stdout, result.stderr)]
        calc_header, calc_rows = read_csv_module(target, "utf-8")
    failures = []
    if calc_header != header:
        failures.append("header %r, expected %r" % (calc_header, header))
    if len(calc_rows) != len(rows):
        failures.append("LibreOffice read %d rows, the file has %d" % (len(calc_rows), len(rows)))
    for r, (calc, mine) in enumerate(zip(calc_rows, rows), start=1):
        # Calc writes no cells after the last non-empty one.
        calc = calc + [""] * (len(mine) - len(calc))
        # Calc keeps line breaks in a cell as LF.
        mine = [cell.replace("\r\n", "\n") for cell in mine]
        calc = [cell.replace("\r\n", "\n") for cell in calc]
        if calc != mine:
            failures.append("record %d: LibreOffice %r, file %r" % (r, calc, mine))
    failures += compare_rows(header, rows, table, binary)
    return failures


def main():
    reader, path, expected_path = sys.argv[1:4]
    options = sys.argv[4:]
    binary = "base64" if "--base64" in options else "omit" if "--omit" in options else "hex"
    encoding = options[options.index("--encoding") + 1] if "--encoding" in options else "utf-8"
    with open(expected_path, encoding="utf-8") as f:
        table = json.load(f)
    if reader == "csv":
        header, rows = read_csv_module(path, encoding)
        failures = compare_rows(header, rows, table, binary)
    elif reader == "pandas":
        failures = check_pandas(path, table, binary)
    elif reader == "libreoffice":
        failures = check_libreoffice(path, table, binary)
    else:
        raise SystemExit("unknown reader " + reader)
    if failures == SKIP:
        return SKIP
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
