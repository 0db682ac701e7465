#!/usr/bin/env python3
"""Exports every table under a folder with the Linux program and with the Windows program (under
wine) and compares what they wrote: the default export, --all-fields and --sqlite. Text exports
must be byte for byte the same, SQLite databases the same value by value (read with Python's
sqlite3), and both runs must end with the same exit code and say the same on standard error.

usage: compare_exports.py LINUX_PROGRAM WINDOWS_RUNNER WINDOWS_PROGRAM TABLES_DIR WORK_DIR
"""
import os
import shutil
import sqlite3
import subprocess
import sys

MODES = {
    "default": [],
    "all-fields": ["--all-fields"],
    "sqlite": None,  # --sqlite OUT.sqlite
}

# Character sets that Windows serves by its own code pages under other names than glibc's,
# exported from a few tables of many characters. (GB18030, code page 54936, is left out: wine
# has no such code page.)
ENCODINGS = ["EUC-JP", "MAC-CYRILLIC", "MACUK", "MAC-IS", "MAC-CENTRALEUROPE", "EBCDIC-CP-US"]
ENCODING_TABLES = ["db/CUSTOMER.DB", "db/GENERAL.DB", "db/ROMAN8.db"]


def tables_under(folder):
    found = []
    for root, _, files in os.walk(folder):
        for name in files:
            if name.lower().endswith(".db"):
                found.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(found)


def run(command, cwd, env):
    done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300)
    return done.returncode, done.stderr.decode("utf-8", "replace").replace("\r\n", "\n")


def database_values(path):
    con = sqlite3.connect(path)
    try:
        names = [r[0] for r in con.execute(
            "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")]
        out = {}
        for name in names:
            columns = [r[1] for r in con.execute(f'PRAGMA table_info("{name}")')]
            rows = con.execute(f'SELECT * FROM "{name}"').fetchall()
            # The export's own time stamp differs from run to run.
            if name.startswith("corvell") or "exported_at" in columns:
                keep = [i for i, c in enumerate(columns) if c not in ("exported_at", "export_time")]
                rows = [tuple(r[i] for i in keep) for r in rows]
            out[name] = (columns, rows)
        schema = sorted(r[0] or "" for r in con.execute("SELECT sql FROM sqlite_schema"))
        return out, schema
    finally:
        con.close()


def files_in(folder):
    result = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            result[os.path.relpath(path, folder)] = path
    return result


def main():
    linux, runner, windows, tables_dir, work = map(os.path.abspath, sys.argv[1:6])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # Both programs read their own copy: the engine locks the tables it opens.
    for side in ("linux", "windows"):
        shutil.copytree(tables_dir, os.path.join(work, side, "tables"))
    env = dict(os.environ, LC_ALL="C")
    failures = []
    compared = 0
    jobs = [(table, mode, options) for table in tables_under(tables_dir)
            for mode, options in MODES.items()]
    jobs += [(table, "e-" + name, ["--all-fields", "-e", name]) for name in ENCODINGS
             for table in ENCODING_TABLES if os.path.exists(os.path.join(tables_dir, table))]
    for table, mode, options in jobs:
        results = {}
        for side in ("linux", "windows"):
            base = os.path.join(work, side)
            out = os.path.join(base, "out", mode, table.replace(os.sep, "_"))
            os.makedirs(out, exist_ok=True)
            target = os.path.join("tables", table)
            if options is None:
                args = ["--sqlite", os.path.join(out, "export.sqlite"), target]
            else:
                args = options + ["-q", "-o", out, target]
            program = [linux] if side == "linux" else [runner, windows]
            code, err = run(program + args, base, env)
            results[side] = (code, err, out)
        (lcode, lerr, lout), (wcode, werr, wout) = results["linux"], results["windows"]
        where = f"{table} ({mode})"
        if lcode != wcode:
            failures.append(f"{where}: exit code {lcode} on Linux, {wcode} under wine")
        if lerr != werr:
            failures.append(f"{where}: standard error differs:\n  Linux: {lerr!r}\n  wine:  {werr!r}")
        lfiles, wfiles = files_in(lout), files_in(wout)
        if sorted(lfiles) != sorted(wfiles):
            failures.append(f"{where}: files {sorted(lfiles)} on Linux, {sorted(wfiles)} under wine")
            continue
        for name in lfiles:
            compared += 1
            if name.endswith(".sqlite"):
                if database_values(lfiles[name]) != database_values(wfiles[name]):
                    failures.append(f"{where}: {name}: the databases differ")
            else:
                with open(lfiles[name], "rb") as a, open(wfiles[name], "rb") as b:
                    if a.read() != b.read():
                        failures.append(f"{where}: {name}: the files differ")
    for failure in failures:
        print(failure)
    print(f"{compared} export files compared, {len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
