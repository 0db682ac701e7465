#!/usr/bin/env python3
"""Reads a database written by corvell-export --sqlite from the joins tables (with their .VAL
files) and AREACODE with Python's sqlite3 module, as a user would, and tries to break each rule.

  validity_sqlite_check.py DB

Prints one line per failed expectation and exits 1 when there is any.
"""

import sqlite3
import sys

from sqlite_expect import expect, refused, report


def main():
    db = sqlite3.connect(sys.argv[1], isolation_level=None)
    expect("integrity_check", db.execute("PRAGMA integrity_check").fetchall() == [("ok",)])
    expect("foreign_key_check empty", db.execute("PRAGMA foreign_key_check").fetchall() == [])

    fks = {}
    for table in ("C", "fk1", "fk2", "fk3", "fk4", "multiple", "to_multiple"):
        rows = db.execute(f'PRAGMA foreign_key_list("{table}")').fetchall()
        # (id, seq, table, from, to, on_update, on_delete, match)
        fks[table] = sorted((r[2], r[3], r[4], r[5], r[6]) for r in rows)
    expect("C's keys", fks["C"] == [("A", "A", "A", "CASCADE", "RESTRICT"),
                                    ("B", "B", "B", "CASCADE", "RESTRICT")])
    expect("fk2 prohibits", fks["fk2"] == [("primary", "FK", "ID", "RESTRICT", "RESTRICT")])
    expect("fk4's two-field key", fks["fk4"] == [("two", "FK", "ID2", "CASCADE", "RESTRICT"),
                                                 ("two", "FK1", "ID1", "CASCADE", "RESTRICT")])
    expect("multiple's keys", fks["multiple"] == [("primary", "FK", "ID", "CASCADE", "RESTRICT"),
                                                  ("primary", "FK2", "ID", "CASCADE", "RESTRICT")])
    expect("to_multiple's key",
           fks["to_multiple"] == [("multiple", "FK", "ID", "CASCADE", "RESTRICT")])

    rules = db.execute("SELECT table_name, field, rule, schema FROM corvell_rules "
                       "WHERE table_name IN ('C', 'AREACODE') ORDER BY table_name, rowid").fetchall()
    expect("corvell_rules of C and AREACODE: %r" % rules, rules == [
        ("AREACODE", "Area Code", "picture", "CHECK (\"Area Code\" GLOB '[0-9][0-9][0-9]')"),
        ("AREACODE", "State", "picture",
         "recorded only: SQLite cannot express this picture exactly"),
        ("C", "C", "required", "NOT NULL"),
        ("C", "A", "required", "NOT NULL"),
        ("C", "A", "integrity",
         'FOREIGN KEY ("A") REFERENCES "A" ("A") ON UPDATE CASCADE ON DELETE RESTRICT'),
        ("C", "B", "integrity",
         'FOREIGN KEY ("B") REFERENCES "B" ("B") ON UPDATE CASCADE ON DELETE RESTRICT'),
    ])

    db.execute("PRAGMA foreign_keys = ON")
    db.execute("BEGIN")
    expect("a child without its parent is refused",
           refused(db, 'INSERT INTO "C" VALUES (9, 99, 4)'))
    expect("a blank required value is refused",
           refused(db, 'INSERT INTO "C" VALUES (9, NULL, 4)'))
    expect("a parent with children cannot be deleted", refused(db, 'DELETE FROM "A" WHERE "A" = 1'))
    expect("a picture's GLOB refuses letters",
           refused(db, 'INSERT INTO "AREACODE" VALUES (?, NULL, NULL, NULL)', ("2x1",)))
    expect("a two-field key refuses half a match",
           refused(db, 'INSERT INTO "fk4" VALUES (99, 1, NULL, 99)'))
    db.execute('INSERT INTO "C" VALUES (9, 3, 4)')
    db.execute('UPDATE "A" SET "A" = 30 WHERE "A" = 3')
    expect("the key change cascades",
           db.execute('SELECT "A" FROM "C" WHERE "C" IN (3, 9) ORDER BY "C"').fetchall()
           == [(30,), (30,)])
    expect("fk2 prohibits the key change",
           refused(db, 'UPDATE "primary" SET "ID" = 77 WHERE "ID" IN (SELECT "FK" FROM "fk2")')
           or db.execute('SELECT count(*) FROM "fk2"').fetchone()[0] == 0)
    db.execute("ROLLBACK")
    return report()


if __name__ == "__main__":
    sys.exit(main())
