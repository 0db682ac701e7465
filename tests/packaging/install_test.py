#!/usr/bin/env python3
"""Installs the build with `cmake --install` into a private prefix and uses it as a desktop would.

    install_test.py BUILD_DIR SOURCE_DIR

- every file lands in its standard place, and nothing else is installed;
- the icons are PNG files of the size their folder names;
- the menu entry passes desktop-file-validate and claims no file type;
- with the prefix's share/ as XDG_DATA_HOME (after update-mime-database, as the package's trigger
  runs it), GIO classifies every real Paradox table of tests/data as application/x-paradox-table,
  and neither the tables' index and blob files nor an SQLite database named x.db nor other
  files named .db;
- the installed bash completion completes options, option values and table files.
"""

import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD, SOURCE = sys.argv[1], sys.argv[2]
PARADOX = "application/x-paradox-table"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="corvell-install-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_files_in_standard_places(self):
        found = set()
        for root, _, files in os.walk(self.prefix):
            for name in files:
                found.add(os.path.relpath(os.path.join(root, name), self.prefix))
        expected = {
            "bin/corvell",
            "bin/corvell-export",
            "share/man/man1/corvell.1.gz",
            "share/man/man1/corvell-export.1.gz",
            "share/applications/corvell.desktop",
            "share/mime/packages/corvell.xml",
            "share/bash-completion/completions/corvell-export",
            "share/doc/corvell/copyright",
            "share/doc/corvell/changelog.gz",
            "share/lintian/overrides/corvell",
            "share/metainfo/invalid.corvell.corvell.metainfo.xml",
        } | {f"share/icons/hicolor/{s}x{s}/apps/corvell.png" for s in ICON_SIZES}
        self.assertEqual(found, expected)
        for program in ("corvell", "corvell-export"):
            self.assertTrue(os.access(os.path.join(self.prefix, "bin", program), os.X_OK))

    def test_icons_have_the_size_of_their_folder(self):
        for size in ICON_SIZES:
            path = f"{self.prefix}/share/icons/hicolor/{size}x{size}/apps/corvell.png"
            with open(path, "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n", path)
            self.assertEqual(struct.unpack(">II", head[16:24]), (size, size), path)

    def test_desktop_entry_validates(self):
        entry = f"{self.prefix}/share/applications/corvell.desktop"
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(entry) as f:
            lines = f.read().splitlines()
        # The program takes no arguments: the entry starts it without a file, and claims no file
        # type, so that no file manager offers to open a file with it.
        self.assertIn("Exec=corvell", lines)
        self.assertEqual([line for line in lines if line.startswith("MimeType=")], [])
        self.assertIn("Icon=corvell", lines)

    def content_types(self, paths, with_corvell=True):
        """The content type GIO gives each file, with or without Corvell's type installed."""
        env = dict(os.environ)
        env["XDG_DATA_DIRS"] = "/usr/share"
        if with_corvell:
            data_home = os.path.join(self.prefix, "share")
            run(["update-mime-database", os.path.join(data_home, "mime")])
        else:
            data_home = os.path.join(self.tmp, "empty-data-home")
            os.makedirs(data_home, exist_ok=True)
        env["XDG_DATA_HOME"] = data_home
        types = {}
        for path in paths:
            out = run(["gio", "info", "-a", "standard::content-type", path], env=env).stdout
            types[path] = out.rsplit("standard::content-type:", 1)[1].strip()
        return types

    def test_paradox_tables_recognised_by_content(self):
        tables_dir = os.path.join(SOURCE, "tests", "data", "tables")
        tables, others = [], []
        for root, _, files in os.walk(tables_dir):
            for name in sorted(files):
                path = os.path.join(root, name)
                (tables if name.lower().endswith(".db") else others).append(path)
        tables.append(os.path.join(SOURCE, "samples", "INVENT.DB"))
        self.assertGreater(len(tables), 40)
        self.assertTrue(any(p.lower().endswith((".px", ".mb", ".x06", ".xg0")) for p in others))

        lookalikes = os.path.join(self.tmp, "lookalikes")
        os.makedirs(lookalikes)
        sqlite_db = os.path.join(lookalikes, "x.db")
        with sqlite3.connect(sqlite_db) as db:
            db.execute("CREATE TABLE t (a TEXT)")
            db.execute("INSERT INTO t VALUES ('not a Paradox table')")
        db.close()
        # A compound document, as Windows' thumbnail caches (Thumbs.db) are.
        with open(os.path.join(lookalikes, "Thumbs.db"), "wb") as f:
            f.write(bytes.fromhex("d0cf11e0a1b11ae1") + bytes(4088))
        with open(os.path.join(lookalikes, "notes.db"), "w") as f:
            f.write("a text file named .db\n")
        with open(os.path.join(lookalikes, "zeros.db"), "wb") as f:
            f.write(bytes(4096))
        not_tables = others + [os.path.join(lookalikes, n) for n in sorted(os.listdir(lookalikes))]

        types = self.content_types(tables + not_tables)
        for path in tables:
            self.assertEqual(types[path], PARADOX, path)
        for path in not_tables:
            self.assertNotEqual(types[path], PARADOX, path)
        self.assertEqual(types[sqlite_db], "application/vnd.sqlite3")

        # Without Corvell's type the same tables are unknown: the rule above is what names them
        # (unless the package is installed on this machine).
        if os.path.exists("/usr/share/mime/application/x-paradox-table.xml"):
            return
        before = self.content_types(tables[:3], with_corvell=False)
        for path in tables[:3]:
            self.assertNotEqual(before[path], PARADOX, path)

    def complete(self, words, cwd):
        """COMPREPLY of the installed completion for the command line WORDS (the last being
        completed), in bash as its completion loader would run it."""
        script = (
            'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1));'
            ' $(complete -p corvell-export | sed "s/.*-F \\([^ ]*\\) .*/\\1/");'
            ' printf "%s\\n" "${COMPREPLY[@]}"'
        )
        completion = f"{self.prefix}/share/bash-completion/completions/corvell-export"
        out = run(["bash", "-c", script, "bash", completion, *words], cwd=cwd).stdout
        return sorted(line for line in out.splitlines() if line)

    def test_bash_completion(self):
        work = os.path.join(self.tmp, "completion")
        os.makedirs(os.path.join(work, "data"))
        for name in ("INVENT.DB", "orders.db", "notes.txt", "INVENT.PX"):
            open(os.path.join(work, name), "w").close()
        help_text = run([f"{self.prefix}/bin/corvell-export", "--help"]).stdout
        long_options = sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", help_text)))
        cases = [
            (["--"], long_options),
            (["--bin"], ["--binary"]),
            (["-a", "--binary", ""], ["base64", "hex", "omit"]),
            # bash splits --binary=b into "--binary", "=", "b".
            (["--binary", "=", "b"], ["base64"]),
            (["--binary", "="], ["base64", "hex", "omit"]),
            (["-e", "utf-1"], ["UTF-16", "UTF-16BE", "UTF-16LE"]),
            (["--encoding", "ISO-8859-1"], ["ISO-8859-1", "ISO-8859-10", "ISO-8859-11",
                                            "ISO-8859-13", "ISO-8859-14", "ISO-8859-15",
                                            "ISO-8859-16"]),
            ([""], ["INVENT.DB", "data", "orders.db"]),
            (["-q", "o"], ["orders.db"]),
            (["-o", ""], ["data"]),
            (["--sqlite", "n"], ["notes.txt"]),
            (["--", "--"], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(["corvell-export", *words], work), expected)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
