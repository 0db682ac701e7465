#!/usr/bin/env python3
"""Reads databases written by corvell-export --sqlite with Python's sqlite3 module.

  sqlite_check.py check DB EXPECTED.json   compare every table with the stored values
  sqlite_check.py query DB SQL...          print each row of each SQL as repr(), one per line,
                                           and "--" after the rows of each SQL

EXPECTED.json holds the tables' stored values in the engine's raw form (see
sqlite_export_test.cpp); every conversion to the value a reader expects (code pages, ISO dates,
exact decimals, doubles from their bits) is done here, with Python's own means. `check` prints
one line per difference and exits 1 when there is any.
"""

import datetime
import decimal
import json
import math
import sqlite3
import struct
import sys

DECLARED = {
    "text": "TEXT", "memo": "TEXT", "int": "INTEGER", "bool": "INTEGER", "real": "REAL",
    "bcd": "TEXT", "date": "TEXT", "time": "TEXT", "timestamp": "TEXT", "blob": "BLOB",
}
STORED = {
    "text": "text", "memo": "text", "int": "integer", "bool": "integer", "real": "real",
    "bcd": "text", "date": "text", "time": "text", "timestamp": "text", "blob": "blob",
}


def double(bits_hex):
    return struct.unpack("<d", bytes.fromhex(bits_hex))[0]


def bcd_decimal(raw_hex):
    raw = bytes.fromhex(raw_hex)
    count, places, negative = raw[0], raw[1] & 0x3F, raw[1] & 0x80
    digits, junk = [], False
    for i in range(count):
        nibble = raw[2 + i // 2] >> 4 if i % 2 == 0 else raw[2 + i // 2] & 0x0F
        junk = junk or nibble > 9
        digits.append(0 if junk else nibble)
    value = decimal.Decimal((1 if negative else 0, tuple(digits), -places))
    return value, places


def day_text(day):
    return datetime.date.fromordinal(day).isoformat()


def time_value(ms):
    return datetime.time(ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000 * 1000)


def expected_value(kind, raw, charset):
    """The value a reader should get for a stored value, or a function that checks it."""
    if raw is None:
        return None
    if kind in ("text", "memo"):
        return bytes.fromhex(raw).decode(charset)
    if kind == "int":
        return raw
    if kind == "bool":
        return 1 if raw else 0
    if kind == "real":
        value = double(raw)
        return None if math.isnan(value) else value
    if kind == "blob":
        return bytes.fromhex(raw)
    if kind == "date":
        return day_text(raw)
    if kind == "bcd":
        value, places = bcd_decimal(raw)
        return lambda got: (decimal.Decimal(got) == value
                            and -decimal.Decimal(got).as_tuple().exponent == places)
    if kind == "time":
        ms = raw
        text_ok = (lambda got: datetime.time.fromisoformat(got) == time_value(ms)
                   and (("." in got) == (ms % 1000 != 0)))
        return text_ok
    if kind == "timestamp":
        total = round(double(raw))
        stamp = (datetime.datetime(1, 1, 1) + datetime.timedelta(days=total // 86400000 - 1)
                 + datetime.timedelta(milliseconds=total % 86400000))
        return lambda got: datetime.datetime.fromisoformat(got) == stamp
    raise ValueError("unknown kind " + kind)


def check(db_path, expected_path):
    expected = json.load(open(expected_path, encoding="utf-8"))
    db = sqlite3.connect("file:" + db_path + "?mode=ro", uri=True)
    db.text_factory = str
    problems = []

    def problem(text):
        problems.append(text)

    integrity = db.execute("PRAGMA integrity_check").fetchall()
    if integrity != [("ok",)]:
        problem("integrity_check: %r" % integrity)

    sources = {row[0]: row for row in db.execute(
        "SELECT name, path, version, code_page, sort_order, records, exported_at "
        "FROM corvell_source")}
    for table in expected["tables"]:
        name = table["name"]
        where = name
        charset = table["charset"]
        fields = table["fields"]
        names = [bytes.fromhex(f["name"]).decode("cp1252") for f in fields]
        quoted = '"' + name.replace('"', '""') + '"'

        info = db.execute("PRAGMA table_info(%s)" % quoted).fetchall()
        if [c[1] for c in info] != names:
            problem("%s: columns %r, expected %r" % (where, [c[1] for c in info], names))
            continue
        key = table["key"]
        for position, (column, field) in enumerate(zip(info, fields)):
            declared = DECLARED[field["kind"]]
            if declared == "INTEGER" and key == [position]:
                declared = "INT"  # a one-column integer key is no rowid alias
            if column[2] != declared:
                problem("%s.%s: declared %s, expected %s" % (where, column[1], column[2], declared))
        pk = [c[5] for c in info]
        expected_pk = [key.index(i) + 1 if i in key else 0 for i in range(len(fields))]
        if pk != expected_pk:
            problem("%s: primary key positions %r, expected %r" % (where, pk, expected_pk))

        rows = db.execute("SELECT *, %s FROM %s ORDER BY rowid" % (
            ", ".join("typeof(%s)" % ('"' + n.replace('"', '""') + '"') for n in names),
            quoted)).fetchall()
        if len(rows) != len(table["rows"]):
            problem("%s: %d rows, expected %d" % (where, len(rows), len(table["rows"])))
        for number, (got_row, raw_row) in enumerate(zip(rows, table["rows"]), 1):
            for i, (field, raw) in enumerate(zip(fields, raw_row)):
                got, got_type = got_row[i], got_row[len(fields) + i]
                want = expected_value(field["kind"], raw, charset)
                want_type = "null" if want is None else STORED[field["kind"]]
                ok = got_type == want_type
                if ok and want is not None:
                    ok = want(got) if callable(want) else (got == want and type(got) is type(want))
                if not ok:
                    problem("%s record %d field %s: %r (%s), stored %r" % (
                        where, number, names[i], got, got_type, raw))

        source = sources.get(name)
        if source is None:
            problem("%s: no row in corvell_source" % where)
        else:
            want_source = (name, table["path"], table["version"], table["code_page"],
                           table["sort_order"] or None, len(table["rows"]))
            if source[:6] != want_source:
                problem("%s: corvell_source %r, expected %r" % (where, source[:6], want_source))
            datetime.datetime.fromisoformat(source[6].replace("Z", "+00:00"))

        lookups = []
        if key:
            lookups.append(("primary key", key, False, None))
        for index in table["indexes"]:
            index_name = name + "_" + bytes.fromhex(index["name"]).decode("cp1252")
            lookups.append((index_name, index["fields"], index["case_insensitive"], index))
        for label, columns, nocase, index in lookups:
            if index is not None:
                listed = {row[1]: row for row in db.execute("PRAGMA index_list(%s)" % quoted)}
                if label not in listed:
                    problem("%s: index %s missing (have %r)" % (where, label, sorted(listed)))
                    continue
                if listed[label][2] != int(index["unique"]):
                    problem("%s: index %s unique=%r" % (where, label, listed[label][2]))
                xinfo = [row for row in db.execute('PRAGMA index_xinfo("%s")'
                                                   % label.replace('"', '""')) if row[5]]
                if [row[2] for row in xinfo] != [names[c] for c in columns]:
                    problem("%s: index %s on %r" % (where, label, [row[2] for row in xinfo]))
                for row, c in zip(xinfo, columns):
                    want_collation = ("NOCASE" if nocase and fields[c]["kind"] in ("text", "memo")
                                      else "BINARY")
                    if row[3] != int(index["descending"]) or row[4] != want_collation:
                        problem("%s: index %s column %s desc=%r collation=%r" % (
                            where, label, row[2], row[3], row[4]))
            conditions = []
            for c in columns:
                column = '"' + names[c].replace('"', '""') + '"'
                if nocase and fields[c]["kind"] in ("text", "memo"):
                    column += " COLLATE NOCASE"
                conditions.append(column + " = ?")
            plan = " | ".join(row[3] for row in db.execute(
                "EXPLAIN QUERY PLAN SELECT * FROM %s WHERE %s" % (quoted, " AND ".join(conditions)),
                [None] * len(columns)))
            used = ("INDEX sqlite_autoindex_" + name + "_1" in plan if index is None
                    else "INDEX " + label + " " in plan + " ")
            if not plan.startswith("SEARCH") or not used:
                problem("%s: lookup on %s: plan %r" % (where, label, plan))

    for line in problems:
        print(line)
    print("%d tables checked, %d problems" % (len(expected["tables"]), len(problems)))
    return 1 if problems else 0


def query(db_path, statements):
    db = sqlite3.connect("file:" + db_path + "?mode=ro", uri=True)
    for sql in statements:
        for row in db.execute(sql):
            print(repr(row))
        print("--")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    if len(sys.argv) >= 4 and sys.argv[1] == "query":
        sys.exit(query(sys.argv[2], sys.argv[3:]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
