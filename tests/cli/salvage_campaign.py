#!/usr/bin/env python3
"""The damage campaign: damages tables in every way a disk or a write cut short does, then
checks what corvell-export --verify says and what --salvage writes.

    salvage_campaign.py EXPORT MAKE_FIXTURE WORK [--seed S] [--sizes 1000,10000] [--rounds N]
                        [--tables T.DB ...]

For each table (generated ones of the given sizes, written by pxlib through MAKE_FIXTURE, and
the real TABLES) and each kind of damage, N seeded cases: the table family is copied, its .DB
damaged, and then
  --verify must end with exit code 3 and name a block or the header (damage that leaves every
  value valid, inside one record, cannot be seen and may pass);
  --salvage --all-fields (Python's csv) and, for every third case, --salvage --sqlite (Python's
  sqlite3, with its corvell_salvage table) must write only records of the original table (a
  record the damage itself touched may come out changed), every record of every block the
  damage did not touch, and report as lost exactly the records that did not come out.
The original records come from pxlib (ctypes on libpx) for generated tables, from Corvell's own
export of the undamaged table for real ones (their count checked against pxlib's).

Exit code: 0 every case passed, 1 a case failed (each failure printed with its seed).
"""

import argparse
import csv
import ctypes
import os
import random
import shutil
import sqlite3
import struct
import subprocess
import sys

KINDS = [
    "block-header-flip", "block-header-zero", "record-flip", "record-zero", "header-count-flip",
    "header-structure", "truncate", "overwrite", "cycle", "wrong-count", "block-zero",
]
RECORD_KINDS = {"record-flip", "record-zero"}


class Layout:
    """The header fields and the chain of a table file, decoded here independently."""

    def __init__(self, data):
        self.record_size, self.header_size = struct.unpack_from("<HH", data, 0)
        self.block_size = data[5] * 1024
        self.count = struct.unpack_from("<I", data, 6)[0]
        (self.in_use, self.in_file, self.first, self.last) = struct.unpack_from("<HHHH", data, 10)
        self.chain = []  # (block, record count) in chain order
        block = self.first
        while block:
            at = self.block_at(block)
            nxt, _prev, last = struct.unpack_from("<HHh", data, at)
            self.chain.append((block, last // self.record_size + 1 if last >= 0 else 0))
            block = nxt

    def block_at(self, block):
        return self.header_size + (block - 1) * self.block_size


def pxlib_records(path, record_size):
    """Every record's raw bytes as pxlib reads them; None when libpx is missing."""
    try:
        px = ctypes.CDLL("libpx.so.0")
    except OSError:
        return None
    px.PX_new.restype = ctypes.c_void_p
    px.PX_open_file.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    px.PX_get_num_records.argtypes = [ctypes.c_void_p]
    px.PX_get_record.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p]
    px.PX_get_record.restype = ctypes.c_void_p
    px.PX_close.argtypes = [ctypes.c_void_p]
    px.PX_delete.argtypes = [ctypes.c_void_p]
    px.PX_boot()
    doc = px.PX_new()
    if px.PX_open_file(doc, path.encode()) < 0:
        raise RuntimeError("pxlib cannot open " + path)
    records = []
    buf = ctypes.create_string_buffer(record_size)
    for i in range(px.PX_get_num_records(doc)):
        if not px.PX_get_record(doc, i, buf):
            raise RuntimeError("pxlib cannot read record %d of %s" % (i, path))
        records.append(buf.raw[:record_size])
    px.PX_close(doc)
    px.PX_delete(doc)
    return records


def row_of_layout_record(raw, fields):
    """The all-fields CSV row of a record of the generated layout: alpha fields as text, bytes
    fields in hex (all of their bytes, also when blank)."""
    row, at = [], 0
    for kind, width in fields:
        value = raw[at:at + width]
        if kind == 0x01:
            row.append(value.split(b"\0", 1)[0].decode("cp1252"))
        else:
            row.append(value.hex())
        at += width
    return tuple(row)


def layout_fields(data):
    """(type, width) of the fields of a generated table (alpha and bytes fields only)."""
    base = 0x78 if data[0x39] >= 5 else 0x58
    count = struct.unpack_from("<H", data, 0x21)[0]
    return [(data[base + 2 * i], data[base + 2 * i + 1]) for i in range(count)]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = [tuple(r) for r in csv.reader(f)]
    return rows[1:]


def copy_family(src_db, dst_dir):
    os.makedirs(dst_dir, exist_ok=True)
    folder, name = os.path.split(src_db)
    stem = os.path.splitext(name)[0].lower()
    for other in os.listdir(folder):
        if os.path.splitext(other)[0].lower() == stem:
            shutil.copy(os.path.join(folder, other), dst_dir)
    return os.path.join(dst_dir, name)


def damage(kind, data, lay, rng):
    """Damages `data` in place (or returns a new bytearray for truncation); returns the records
    (as chain ordinals) the damage touched, the blocks whose records may be lost, and whether
    every record must come out (damage that costs nothing)."""
    chain = [b for b in lay.chain if b[1] > 0]
    ordinal_of = {}
    n = 0
    for block, count in lay.chain:
        ordinal_of[block] = n
        n += count
    block, count = rng.choice(chain)
    at = lay.block_at(block)
    if kind == "block-header-flip":
        bit = rng.randrange(48)
        data[at + bit // 8] ^= 1 << (bit % 8)
        return data, set(), {block}, False
    if kind == "block-header-zero":
        start = rng.randrange(6)
        for i in range(start, min(6, start + rng.randint(1, 6))):
            data[at + i] = 0
        return data, set(), {block}, False
    if kind in RECORD_KINDS:
        slot = rng.randrange(count)
        rec = at + 6 + slot * lay.record_size
        if kind == "record-flip":
            bit = rng.randrange(lay.record_size * 8)
            data[rec + bit // 8] ^= 1 << (bit % 8)
        else:
            start = rng.randrange(lay.record_size)
            for i in range(start, min(lay.record_size, start + rng.randint(1, 16))):
                data[rec + i] = 0
        return data, {ordinal_of[block] + slot}, set(), False
    if kind == "header-count-flip":
        bit = rng.randrange(0x06 * 8, 0x12 * 8)
        data[bit // 8] ^= 1 << (bit % 8)
        return data, set(), set(), True
    if kind == "header-structure":
        base = 0x78 if data[0x39] >= 5 else 0x58
        for i in range(base, base + 2 * rng.randint(1, 4)):
            data[i] = 0
        return data, set(), set(), True
    if kind == "truncate":
        end = lay.block_at(block) + rng.randrange(lay.block_size)
        lost = {b for b, n in lay.chain if n and lay.block_at(b) + 6 + n * lay.record_size > end}
        return bytearray(data[:end]), set(), lost, not lost
    if kind == "block-zero":
        data[at:at + lay.block_size] = bytes(len(data[at:at + lay.block_size]))
        return data, set(), {block}, False
    if kind == "overwrite":
        others = [b for b, c in chain if b != block]
        if not others:
            return data, set(), set(), True
        source = lay.block_at(rng.choice(others))
        data[at:at + lay.block_size] = data[source:source + lay.block_size]
        return data, set(), {block}, False
    if kind == "cycle":
        earlier = [b for b, _ in lay.chain[: [b for b, _ in lay.chain].index(block) + 1]]
        struct.pack_into("<H", data, at, rng.choice(earlier))
        return data, set(), set(), True
    if kind == "wrong-count":
        wrong = max(0, lay.count + rng.choice([-1, 1]) * rng.randint(1, max(1, lay.count // 4)))
        struct.pack_into("<I", data, 6, wrong)
        return data, set(), set(), True
    raise ValueError(kind)


def check_case(tag, exe, pristine_db, originals, lay, kind, seed, work, use_sqlite, failures):
    rng = random.Random(seed)
    case_dir = os.path.join(work, "case")
    shutil.rmtree(case_dir, ignore_errors=True)
    db = copy_family(pristine_db, case_dir)
    data = bytearray(open(db, "rb").read())
    before = bytes(data)
    data, touched, lost_blocks, must_be_whole = damage(kind, data, lay, rng)
    # Damage that changes no byte that holds data may pass unseen.
    unchanged = bytes(data) == before or (kind == "truncate" and must_be_whole)
    with open(db, "wb") as f:
        f.write(data)

    def fail(what):
        failures.append("%s %s seed %d: %s" % (tag, kind, seed, what))

    verify = run([exe, "--verify", "-q", db])
    if verify.returncode not in (0, 3) or (verify.returncode == 0 and kind not in RECORD_KINDS
                                            and not unchanged):
        fail("--verify exit %d: %s%s" % (verify.returncode, verify.stdout, verify.stderr))
    # A place: a block, the header, or an index entry that no longer matches its record (a
    # record changed in place may show only there).
    elif verify.returncode == 3 and not any(w in verify.stdout for w in ("block", "header",
                                                                          "entry")):
        fail("--verify names no place: " + verify.stdout)

    header_from = []
    if kind == "header-structure":
        plain = run([exe, "--salvage", "-q", "-a", "-o", case_dir, db])
        if plain.returncode == 0:
            # The zeroed bytes still describe a structure: nothing more to check here.
            return
        header_from = ["--header-from", pristine_db]
    out = run([exe, "--salvage", "-q", "-a", "-o", case_dir] + header_from + [db])
    if out.returncode not in (0, 3):
        fail("--salvage exit %d: %s" % (out.returncode, out.stderr.strip()))
        return
    csv_path = os.path.join(case_dir, os.path.splitext(os.path.basename(db))[0] + ".csv")
    got = read_csv(csv_path)
    lost_line = [l for l in out.stdout.splitlines() if ": salvage: " in l]
    reported_lost = None
    if lost_line and " lost" in lost_line[-1]:
        reported_lost = int(lost_line[-1].split(" records recovered, ")[1].split(" lost")[0]
                            .replace(",", ""))
    claim = (struct.unpack_from("<I", data, 6)[0]
             if kind in ("wrong-count", "header-count-flip") else None)
    compare(fail, "csv", got, originals, lay, touched, lost_blocks, must_be_whole, reported_lost,
            claim)
    if out.returncode != (0 if reported_lost == 0 and "value:" not in out.stdout else 3):
        fail("--salvage exit %d does not match its report" % out.returncode)

    if use_sqlite:
        sq_path = os.path.join(case_dir, "out.sqlite")
        sq = run([exe, "--salvage", "-q", "--sqlite", sq_path] + header_from + [db])
        if sq.returncode not in (0, 3):
            fail("--salvage --sqlite exit %d: %s" % (sq.returncode, sq.stderr.strip()))
            return
        con = sqlite3.connect(sq_path)
        name = os.path.splitext(os.path.basename(db))[0]
        lost_row = con.execute(
            "SELECT records FROM corvell_salvage WHERE kind = 'lost' AND table_name = ?",
            (name,)).fetchone()
        count = con.execute('SELECT count(*) FROM "%s"' % name).fetchone()[0]
        con.close()
        if lost_row is None or lost_row[0] != reported_lost:
            fail("corvell_salvage says %r lost, the text report %r" % (lost_row, reported_lost))
        if count != len(got):
            fail("the database holds %d records, the CSV %d" % (count, len(got)))


def compare(fail, what, got, originals, lay, touched, lost_blocks, must_be_whole, reported_lost,
            lay_count_claim=None):
    """`lay_count_claim`: a record count written into the header by the damage; the records it
    claims beyond the table's cannot be told from lost ones without an index."""
    remaining = {}
    for row in originals:
        remaining[row] = remaining.get(row, 0) + 1
    strangers = 0
    for row in got:
        if remaining.get(row, 0) > 0:
            remaining[row] -= 1
        else:
            strangers += 1
    if strangers > len(touched):
        fail("%s: %d records that the table never held" % (what, strangers))
    missing = sum(remaining.values())
    # Every record of a block the damage did not touch.
    ordinal = 0
    for block, count in lay.chain:
        if block not in lost_blocks:
            for i in range(count):
                if ordinal + i not in touched and remaining.get(originals[ordinal + i], 0) > 0:
                    fail("%s: record %d of undamaged block %d is missing" % (what, i + 1, block))
                    return
        ordinal += count
    if must_be_whole and (missing or strangers):
        fail("%s: %d records missing, %d strange, after damage that costs nothing" %
             (what, missing, strangers))
    if reported_lost is None:
        fail("%s: no loss reported" % what)
    elif reported_lost < missing - len(touched) or reported_lost > missing + len(touched) + (
            max(0, lay_count_claim - len(originals)) if lay_count_claim is not None else 0):
        fail("%s: %d reported lost, %d missing" % (what, reported_lost, missing))


def targeted_cases(exe, gen_db, orders_db, work, failures):
    """Deleted records and structure checks that random damage seldom reaches."""
    data0 = open(gen_db, "rb").read()
    lay = Layout(data0)
    fields = layout_fields(data0)
    raw = pxlib_records(gen_db, lay.record_size)
    originals = [row_of_layout_record(r, fields) for r in raw]
    (b1, _), (b2, n2), (b3, _) = lay.chain[1], lay.chain[2], lay.chain[3]
    first_of_b2 = sum(n for _, n in lay.chain[:2])

    def salvage(data, name, extra=()):
        case_dir = os.path.join(work, "targeted")
        shutil.rmtree(case_dir, ignore_errors=True)
        db = copy_family(gen_db, case_dir)
        with open(db, "wb") as f:
            f.write(data)
        out = run([exe, "--salvage", "-q", "-a", "-o", case_dir] + list(extra) + [db])
        csv_path = os.path.join(case_dir, os.path.splitext(os.path.basename(db))[0] + ".csv")
        rows = read_csv(csv_path) if os.path.exists(csv_path) else None
        return out, rows

    def expect(name, out, rows, want_rows, want_code):
        if out.returncode != want_code:
            failures.append("%s: exit %d, expected %d: %s%s" %
                            (name, out.returncode, want_code, out.stdout, out.stderr))
        elif want_rows is not None and sorted(rows) != sorted(want_rows):
            failures.append("%s: %d records written, %d expected" %
                            (name, len(rows), len(want_rows)))

    # A block taken off the chain onto the free list keeps its old records: they are deleted.
    # The chain is also broken after block 1, so that every block off the chain is looked at.
    data = bytearray(data0)
    struct.pack_into("<H", data, lay.block_at(b1), b3)          # block 1 skips block 2 ...
    struct.pack_into("<H", data, lay.block_at(b3) + 2, b1)      # ... both ways
    struct.pack_into("<H", data, lay.block_at(b2), 0)           # block 2: alone on the free list
    struct.pack_into("<H", data, 0x4D, b2)
    struct.pack_into("<I", data, 6, lay.count - n2)
    struct.pack_into("<HH", data, 10, lay.in_use - 1, lay.in_file)
    struct.pack_into("<H", data, lay.block_at(lay.chain[5][0]), 60000)  # a broken link further on
    kept = originals[:first_of_b2] + originals[first_of_b2 + n2:]
    out, rows = salvage(data, "free")
    expect("a free block's records", out, rows, kept, 0)

    # Stale records beyond a block's count (a block emptied to one record) with a broken chain.
    data = bytearray(data0)
    struct.pack_into("<h", data, lay.block_at(b2) + 4, 0)
    struct.pack_into("<I", data, 6, lay.count - (n2 - 1))
    struct.pack_into("<H", data, lay.block_at(lay.chain[5][0]), 60000)
    kept = originals[:first_of_b2 + 1] + originals[first_of_b2 + n2:]
    out, rows = salvage(data, "stale")
    expect("stale records beyond a block's count", out, rows, kept, 0)

    # A header of another structure is refused: the blocks do not fit it.
    bad = bytearray(data0)
    bad[0x78:0x80] = bytes(8)
    out, rows = salvage(bad, "refused", ["--header-from", orders_db])
    expect("--header-from a table of another structure", out, None, None, 1)
    if "do not fit the structure" not in out.stderr:
        failures.append("--header-from refusal says: " + out.stderr)

    # A value that cannot be decoded is written blank and named; the record still comes out.
    if orders_db:
        case_dir = os.path.join(work, "value")
        shutil.rmtree(case_dir, ignore_errors=True)
        db = copy_family(orders_db, case_dir)
        data = bytearray(open(db, "rb").read())
        olay = Layout(data)
        base = 0x78
        offset = sum(data[base + 2 * i + 1] if data[base + 2 * i] in (1, 24) else
                     {2: 4, 3: 2, 4: 4, 5: 8, 6: 8, 9: 1, 20: 4, 21: 8, 22: 4, 23: 17}
                     .get(data[base + 2 * i], 0) for i in range(2))  # before field 3 (a date)
        rec = olay.block_at(olay.chain[0][0]) + 6
        struct.pack_into(">I", data, rec + offset, 0x80000000 | 4_000_000)  # no date
        with open(db, "wb") as f:
            f.write(data)
        verify = run([exe, "--verify", "-q", db])
        if verify.returncode != 3 or "is no date" not in verify.stdout:
            failures.append("--verify of a bad date: " + verify.stdout)
        out = run([exe, "--salvage", "-q", "-a", "-o", case_dir, db])
        rows = read_csv(os.path.join(case_dir, "ORDERS.csv"))
        if out.returncode != 3 or "value: block 1, record 1, field" not in out.stdout or \
                len(rows) != olay.count or rows[0][2] != "":
            failures.append("--salvage of a bad date: exit %d, %s" % (out.returncode, out.stdout))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("export")
    ap.add_argument("make_fixture")
    ap.add_argument("work")
    ap.add_argument("--seed", type=int, default=34)
    ap.add_argument("--sizes", default="1000,10000")
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--tables", nargs="*", default=[])
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    bases = []
    for size in [int(s) for s in args.sizes.split(",") if s]:
        folder = os.path.join(args.work, "gen%d" % size)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "GEN%d.DB" % size)
        if not os.path.exists(path):
            subprocess.run([args.make_fixture, "--out", path, "--records", str(size),
                            "--seed", str(size), "--version", "7"], check=True,
                           capture_output=True)
        bases.append((path, True))
    bases += [(t, False) for t in args.tables]

    failures, cases = [], 0
    for base, generated in bases:
        data = open(base, "rb").read()
        lay = Layout(data)
        raw = pxlib_records(base, lay.record_size)
        if generated:
            fields = layout_fields(data)
            originals = [row_of_layout_record(r, fields) for r in raw]
        else:
            pristine = os.path.join(args.work, "pristine")
            shutil.rmtree(pristine, ignore_errors=True)
            db = copy_family(base, pristine)
            run([args.export, "-q", "-a", "-o", pristine, db])
            originals = read_csv(os.path.join(
                pristine, os.path.splitext(os.path.basename(db))[0] + ".csv"))
            if raw is not None and len(raw) != len(originals):
                failures.append("%s: pxlib reads %d records, Corvell %d" %
                                (base, len(raw), len(originals)))
        if lay.count != len(originals) or not lay.chain:
            continue
        # Chain order is the export's order for both kinds of table (keyed: key order).
        for k, kind in enumerate(KINDS):
            for r in range(args.rounds):
                seed = args.seed * 1000003 + k * 101 + r
                check_case(os.path.basename(base), args.export, base, originals, lay, kind,
                           seed, args.work, (k + r) % 3 == 0, failures)
                cases += 1
    generated = [b for b, g in bases if g]
    orders = [t for t in args.tables if os.path.basename(t).upper() == "ORDERS.DB"]
    if generated:
        targeted_cases(args.export, generated[0], orders[0] if orders else "", args.work, failures)
    for f in failures:
        print("FAIL", f)
    print("%d cases, %d failures" % (cases, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
