#!/usr/bin/env python3
"""Checks one foreign key of a database that corvell-export --sqlite wrote, with Python's
sqlite3 module and foreign keys on: the child's key names the parent's table as the database
holds it, every row passes, and a child row without its parent is refused.

  validity_fk_check.py DB CHILD CHILD_COLUMN PARENT PARENT_COLUMN

Prints one line per failed expectation and exits 1 when there is any.
"""

import sqlite3
import sys

from sqlite_expect import expect, report, rows_go_in_again


def main():
    path, child, column, parent, parent_column = sys.argv[1:6]
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA foreign_keys = ON")
    expect("integrity_check", db.execute("PRAGMA integrity_check").fetchall() == [("ok",)])
    problems = db.execute("PRAGMA foreign_key_check").fetchall()
    expect(f"foreign_key_check: {problems}", not problems)
    keys = [(r[2], r[3], r[4]) for r in db.execute(f'PRAGMA foreign_key_list("{child}")')]
    expect(f"{child}'s foreign keys: {keys}", (parent, column, parent_column) in keys)
    db.execute("BEGIN")
    try:
        # Every row, written again, passes; a row whose parent is missing does not.
        rows_go_in_again(db, child)
        row = list(db.execute('SELECT * FROM copy LIMIT 1').fetchone())
        names = [r[1] for r in db.execute(f'PRAGMA table_info("{child}")')]
        row[names.index(column)] = 987654
        for i, name in enumerate(names):
            if i != names.index(column) and isinstance(row[i], int):
                row[i] += 1000  # a new key
        try:
            db.execute(f'INSERT INTO "{child}" VALUES ({", ".join("?" * len(row))})', row)
            expect("a child without its parent was stored", False)
        except sqlite3.IntegrityError as e:
            expect(f"refused for another reason: {e}", "FOREIGN KEY" in str(e))
    except sqlite3.Error as e:
        expect(f"{type(e).__name__}: {e}", False)
    db.execute("ROLLBACK")
    return report()


if __name__ == "__main__":
    sys.exit(main())
