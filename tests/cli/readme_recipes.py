#!/usr/bin/env python3
"""Runs the reading recipes of README.md exactly as printed.

Usage: readme_recipes.py BUILD_DIR SOURCE_DIR

Every table of SOURCE_DIR/tests/data/tables is exported with --all-fields; the csv and pandas
recipes read each export (copied to TABLE.csv, the name the recipes use) and must agree value
for value; the LibreOffice recipe converts a few of them in one call; the SQLite recipe runs on
AREACODES.DB and must use the table's case-insensitive index.
"""

import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import zipfile
from xml.etree import ElementTree

SPREADSHEET_CELL_LIMIT = 32767


def recipes(readme):
    """The fenced block after each '<!-- recipe: NAME -->' marker, its indentation removed."""
    found = {}
    pattern = re.compile(r"<!-- recipe: (\w+) -->\n( *)```\w*\n(.*?)\n *```", re.S)
    for name, indent, body in pattern.findall(readme):
        found[name] = "\n".join(line[len(indent):] for line in body.split("\n")) + "\n"
    return found


def main():
    build_dir, source_dir = sys.argv[1], sys.argv[2]
    binary = os.path.join(build_dir, "bin", "corvell-export")
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        found = recipes(f.read())
    missing = {"csv", "pandas", "libreoffice", "sqlite"} - set(found)
    if missing:
        print("README.md lacks the recipes %s" % sorted(missing))
        return 1
    tables_dir = os.path.join(source_dir, "tests", "data", "tables")
    problems = []
    work = tempfile.mkdtemp(prefix="corvell-recipes-")
    try:
        # Every table, exported as users export it.
        with open(os.path.join(work, "pw.txt"), "w") as f:
            f.write("123\n")
        tables = sorted(os.path.join(root, name) for root, _, names in os.walk(tables_dir)
                        for name in names if name.lower().endswith(".db"))
        exports = os.path.join(work, "exports")
        for table in tables:
            folder = os.path.join(exports, os.path.relpath(os.path.dirname(table), tables_dir))
            run = subprocess.run([binary, "--all-fields", "-q", "-p", "pw.txt", "-o", folder,
                                  table], cwd=work, capture_output=True, text=True)
            if run.returncode != 0:
                problems.append("%s: export failed: %s" % (table, run.stderr.strip()))
        csv_files = sorted(os.path.join(root, name) for root, _, names in os.walk(exports)
                           for name in names if name.endswith(".csv"))
        if len(csv_files) != len(tables):
            problems.append("%d exports of %d tables" % (len(csv_files), len(tables)))

        # Python's csv module and pandas, on each export, as printed.
        reading = os.path.join(work, "reading")
        os.mkdir(reading)
        os.chdir(reading)
        longest = {}
        for path in csv_files:
            shutil.copyfile(path, "TABLE.csv")
            try:
                csv_scope = {}
                exec(found["csv"], csv_scope)
                pandas_scope = {}
                exec(found["pandas"], pandas_scope)
            except Exception as error:  # a recipe that fails on a table is the finding
                problems.append("%s: %s: %s" % (path, type(error).__name__, error))
                continue
            rows, frame = csv_scope["rows"], pandas_scope["frame"]
            header = list(rows[0].keys()) if rows else list(frame.columns)
            if list(frame.columns) != header:
                problems.append("%s: pandas columns %r, csv %r" % (path, list(frame.columns), header))
            as_csv = [list(row.values()) for row in rows]
            if frame.values.tolist() != as_csv:
                problems.append("%s: pandas and csv read different values" % path)
            longest[path] = max((len(v) for row in as_csv for v in row), default=0)

        # LibreOffice on a few tables, one call: every cell's text must be in the spreadsheet,
        # cut at the limit of a cell.
        soffice = shutil.which("soffice") or shutil.which("libreoffice")
        if soffice is None:
            print("SKIP: LibreOffice is not installed (Debian: libreoffice-calc-nogui)")
        else:
            calc = os.path.join(work, "calc")
            os.mkdir(calc)
            chosen = [p for p in csv_files
                      if os.path.basename(p) in ("ROMAN8.csv", "CUSTOMER.csv", "memo.csv",
                                                 "AREACODES.csv")]
            for path in chosen:
                shutil.copyfile(path, os.path.join(calc, os.path.basename(path)))
            env = dict(os.environ, HOME=os.path.join(work, "home"))
            run = subprocess.run(["sh", "-c", found["libreoffice"]], cwd=calc, env=env,
                                 capture_output=True, text=True, timeout=300)
            if run.returncode != 0:
                problems.append("libreoffice: %s" % run.stderr.strip())
            for path in chosen:
                ods = os.path.join(calc, os.path.basename(path)[:-4] + ".ods")
                if not os.path.exists(ods):
                    problems.append("libreoffice: no %s" % ods)
                    continue
                content = zipfile.ZipFile(ods).read("content.xml")
                shutil.copyfile(path, "TABLE.csv")
                scope = {}
                exec(found["csv"], scope)
                # The sheet's XML writes runs of spaces and tabs as elements of their own, and
                # Calc reads number-like texts as numbers (see the README): those are compared
                # by their other characters.
                flat = re.sub(r"\s", "", "".join(ElementTree.fromstring(content).itertext()))
                for row in scope["rows"]:
                    for value in row.values():
                        text = re.sub(r"\s", "", value[:SPREADSHEET_CELL_LIMIT].split("\n")[0])
                        if re.fullmatch(r"[-+0-9.e]*", text):
                            continue
                        if text not in flat:
                            problems.append("libreoffice: %s: %r not in the sheet" % (path, value[:40]))
                            break

        # The SQLite recipe, as printed, beside a copy of AREACODES.
        lookup = os.path.join(work, "lookup")
        os.mkdir(lookup)
        for name in os.listdir(os.path.join(tables_dir, "db")):
            if name.upper().startswith("AREACODES."):
                shutil.copyfile(os.path.join(tables_dir, "db", name), os.path.join(lookup, name))
        os.symlink(build_dir, os.path.join(lookup, "build"))
        run = subprocess.run(["sh", "-e", "-c", found["sqlite"]], cwd=lookup,
                             capture_output=True, text=True)
        if run.returncode != 0 or "|" not in run.stdout:
            problems.append("sqlite: %d %r %r" % (run.returncode, run.stdout[:200], run.stderr))
        query = found["sqlite"].split('"')[1]
        db = sqlite3.connect(os.path.join(lookup, "codes.sqlite"))
        plan = " ".join(row[3] for row in db.execute("EXPLAIN QUERY PLAN " + query))
        if "USING INDEX AREACODES_ste" not in plan:
            problems.append("sqlite: the query does not use the index: %s" % plan)
        exact = [row for row in db.execute(query.replace(" COLLATE NOCASE", ""))]
        if len(exact) != 0 or run.stdout.count("\n") == 0:
            problems.append("sqlite: lower-case 'ca' found %d rows without COLLATE NOCASE" % len(exact))
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)

    for line in problems:
        print(line)
    print("%d tables read with every recipe, %d problems" % (len(tables), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
