"""Expectations on an SQLite database for the validity tests' checkers: each one that fails is
remembered, and report() prints them, one a line, and gives the exit code (1 when any failed).
"""

import sqlite3

failures = []


def expect(what, ok):
    if not ok:
        failures.append(what)


def refused(db, sql, params=()):
    """Whether `sql` is refused by a constraint."""
    try:
        db.execute(sql, params)
    except sqlite3.IntegrityError:
        return True
    return False


def rows_go_in_again(db, table):
    """Deletes every row of `table` and inserts them again, as they were (inside the caller's
    transaction): each must pass the table's constraints as it stands."""
    count = db.execute(f'SELECT count(*) FROM "{table}"').fetchone()[0]
    db.execute(f'CREATE TEMP TABLE copy AS SELECT * FROM "{table}"')
    db.execute(f'DELETE FROM "{table}"')
    db.execute(f'INSERT INTO "{table}" SELECT * FROM copy')
    expect(f"{table}: every row again",
           db.execute(f'SELECT count(*) FROM "{table}"').fetchone()[0] == count)


def report():
    for line in failures:
        print(line)
    return 1 if failures else 0
