#!/usr/bin/env python3
"""Checks an all-fields export made in an index's order, read back with Python's csv module.

    index_order_check.py REFERENCE.csv OUT.csv --order F1;F2 [--then K1;K2] [--fold]
                         [--numeric F,...] [--encoding NAME]

REFERENCE.csv is the export of the table with its index intact. It must be in the index's order:
sorted by the --order fields (text compared by its bytes in the table's code page --encoding,
letters folded to upper case with --fold, numbers by value, blank first), then by the --then
fields (the primary key). OUT.csv is the export of a damaged copy: it must hold every record of
REFERENCE.csv exactly once, in the same order.

Exit code: 0 both hold, 1 not (each difference printed).
"""

import argparse
import collections
import csv
import sys


def read(path):
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], [tuple(r) for r in rows[1:]]


def fold(text):
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reference")
    parser.add_argument("out")
    parser.add_argument("--order", required=True)
    parser.add_argument("--then", default="")
    parser.add_argument("--fold", action="store_true")
    parser.add_argument("--numeric", default="")
    parser.add_argument("--encoding", default="cp1252")
    args = parser.parse_args()

    header, reference = read(args.reference)
    out_header, out = read(args.out)
    problems = []
    if out_header != header:
        problems.append("the header lines differ")
    numeric = set(filter(None, args.numeric.split(",")))
    order = [header.index(name) for name in args.order.split(";")]
    then = [header.index(name) for name in args.then.split(";") if name]

    def value(row, column, folded):
        text = row[column]
        if text == "":
            return (0, b"")
        if header[column] in numeric:
            return (1, float(text))
        if folded:
            text = fold(text)
        return (1, text.encode(args.encoding, errors="replace"))

    def key(row):
        return tuple(value(row, c, args.fold) for c in order) + tuple(
            value(row, c, False) for c in then)

    for i in range(1, len(reference)):
        if key(reference[i]) < key(reference[i - 1]):
            problems.append(f"reference record {i + 1} is out of the index's order")

    counts = collections.Counter(out)
    wanted = collections.Counter(reference)
    for row, n in counts.items():
        if n > wanted[row]:
            problems.append(f"{n - wanted[row]} extra: {row[:3]}")
    for row, n in wanted.items():
        if n > counts[row]:
            problems.append(f"{n - counts[row]} missing: {row[:3]}")
    if not problems and out != reference:
        first = next(i for i in range(len(out)) if out[i] != reference[i])
        problems.append(f"record {first + 1} is out of the index's order: {out[first][:3]}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
