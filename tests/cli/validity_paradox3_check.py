#!/usr/bin/env python3
"""Reads the database that corvell-export --sqlite wrote from ORDERS, C, B and A with their
Paradox 3.x rules (validity_cli_test.cpp), with Python's sqlite3 module and foreign keys on, as
a user would: every real row passes, a row breaking each kind of rule is refused, and a looked-up
row may be deleted or renamed.

  validity_paradox3_check.py DB

Prints one line per failed expectation and exits 1 when there is any.
"""

import sqlite3
import sys

from sqlite_expect import expect, refused, report, rows_go_in_again


def main():
    db = sqlite3.connect(sys.argv[1], isolation_level=None)
    db.execute("PRAGMA foreign_keys = ON")
    expect("integrity_check", db.execute("PRAGMA integrity_check").fetchall() == [("ok",)])
    expect("foreign_key_check", db.execute("PRAGMA foreign_key_check").fetchall() == [])
    rules = db.execute("SELECT table_name, field, rule, schema FROM corvell_rules").fetchall()
    for table, field, rule, schema in rules:
        expect(f"{table}.{field} {rule} kept: {schema}",
               not schema.startswith(("left out", "recorded only")))
        expect(f"{table}.{field} {rule} on one line", "\n" not in schema and "\r" not in schema)
    expect("nine rules", len(rules) == 9)

    # Every real row passes its constraints: each is written again as it stands.
    db.execute("BEGIN")
    for table in ("ORDERS", "C"):
        rows_go_in_again(db, table)
        db.execute("DROP TABLE copy")
    db.execute("ROLLBACK")

    db.execute("BEGIN")
    order = db.execute('SELECT * FROM "ORDERS" LIMIT 1').fetchone()
    columns = [r[1] for r in db.execute('PRAGMA table_info("ORDERS")')]

    def order_with(**changes):
        row = list(order)
        row[0] = 99999  # a new key
        for name, value in changes.items():
            row[columns.index(name.replace("_", " "))] = value
        return row

    insert = 'INSERT INTO "ORDERS" VALUES (' + ", ".join("?" * len(columns)) + ")"
    expect("required", refused(db, insert, order_with(Order_No=None)))
    expect("a picture's alternatives", refused(db, insert, order_with(Ship_VIA="Bike")))
    expect("alternatives inside braces", refused(db, insert, order_with(Payment_Method="Chash")))
    expect("no half of an alternative", refused(db, insert, order_with(Terms="Net")))
    # Paradox takes literals without regard to case; so does the database.
    db.execute(insert, order_with(Ship_VIA="ups", Payment_Method="cod"))
    expect("a blank value passes a picture", not refused(
        db, insert, [99998] + order_with(Month=None)[1:]))

    expect("a digit list on an integer", refused(db, 'INSERT INTO "C" VALUES (7, 1, 4)'))
    expect("a lookup into another table", refused(db, 'INSERT INTO "C" VALUES (4, 1, 99)'))
    expect("a lookup on update", refused(db, 'UPDATE "C" SET "B" = 99 WHERE "C" = 1'))
    expect("a lookup into the table itself", refused(db, 'INSERT INTO "C" VALUES (4, 9, 4)'))
    db.execute('INSERT INTO "C" VALUES (5, 5, 5)')  # looks itself up
    # A looked-up row may go or change: Paradox checks a lookup only when a value is entered.
    db.execute('DELETE FROM "B" WHERE "B" = 4')
    db.execute('UPDATE "B" SET "B" = 50 WHERE "B" = 5')
    expect("the children stay as they were",
           db.execute('SELECT "B" FROM "C" ORDER BY "C"').fetchall()
           == [(4,), (5,), (6,), (5,)])
    db.execute("ROLLBACK")
    return report()


if __name__ == "__main__":
    sys.exit(main())
