#!/usr/bin/env python3
"""Builds the Debian package from the build directory with cpack and checks it as a user gets it.

    package_test.py BUILD_DIR SOURCE_DIR VERSION

- cpack makes corvell_VERSION_amd64.deb from what has been built (it builds nothing);
- its control fields: name, version, architecture, a description, Depends computed by
  dpkg-shlibdeps for Qt, SQLite and the C and C++ run-times;
- its files: the programs, manual pages, menu entry, icons, MIME type, completion, copyright and
  changelog, all under /usr, owned by root;
- unpacked with dpkg -x into a temporary root, its corvell-export shows the version and exports
  a table as the built one does;
- lintian reports no error, and every warning it gives is explained in the README;
- the menu entry passes desktop-file-validate; the changelog's latest entry is VERSION.
"""

import csv
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD, SOURCE, VERSION = sys.argv[1], sys.argv[2], sys.argv[3]
DEB_NAME = f"corvell_{VERSION}_amd64.deb"


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="corvell-package-")
        out = os.path.join(cls.tmp, "out")
        run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out])
        debs = glob.glob(os.path.join(out, "*.deb"))
        assert [os.path.basename(d) for d in debs] == [DEB_NAME], debs
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp, "root")
        run(["dpkg", "-x", cls.deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "corvell")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), "amd64")
        self.assertEqual(self.field("Section"), "database")
        self.assertEqual(self.field("Priority"), "optional")
        self.assertEqual(self.field("Suggests"), "bash-completion")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>]+@[^@<>]+>$")
        description = self.field("Description").splitlines()
        self.assertEqual(description[0], "export old Paradox tables to text, exactly")
        self.assertGreater(len(description), 5)
        self.assertTrue(all(len(line) <= 80 for line in description))
        # Computed from the programs' libraries, with the versions their symbols need.
        depends = {}
        for item in self.field("Depends").split(","):
            name, _, version = item.strip().partition(" ")
            depends[name] = version
        for library in ("libc6", "libstdc++6", "libgcc-s1", "libsqlite3-0", "libqt6core6",
                        "libqt6gui6", "libqt6widgets6"):
            self.assertIn(library, depends)
            self.assertRegex(depends[library], r"^\(>= [0-9]", library)

    def test_file_list(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.splitlines()
        files = set()
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files.add(path.lstrip("."))
                expected_mode = "-rwxr-xr-x" if "/bin/" in path else "-rw-r--r--"
                self.assertEqual(mode, expected_mode, line)
        expected = {
            "/usr/bin/corvell",
            "/usr/bin/corvell-export",
            "/usr/share/man/man1/corvell.1.gz",
            "/usr/share/man/man1/corvell-export.1.gz",
            "/usr/share/applications/corvell.desktop",
            "/usr/share/mime/packages/corvell.xml",
            "/usr/share/bash-completion/completions/corvell-export",
            "/usr/share/doc/corvell/copyright",
            "/usr/share/doc/corvell/changelog.gz",
        } | {f"/usr/share/icons/hicolor/{s}x{s}/apps/corvell.png"
             for s in (16, 22, 24, 32, 48, 64, 128, 256)}
        self.assertEqual(files, expected)

    def test_unpacked_program_runs(self):
        export = os.path.join(self.root, "usr", "bin", "corvell-export")
        version = run([export, "--version"]).stdout
        built = run([os.path.join(BUILD, "bin", "corvell-export"), "--version"]).stdout
        self.assertTrue(version.startswith(f"corvell-export {VERSION}"), version)
        self.assertEqual(version, built)

        # The inventory export, byte for byte as the built program writes it.
        work = os.path.join(self.tmp, "work")
        for sub in ("packaged", "built", "tables"):
            os.makedirs(os.path.join(work, sub))
        for name in ("INVENT.DB", "INVENT.PX"):
            shutil.copy(os.path.join(SOURCE, "samples", name), os.path.join(work, "tables"))
        table = os.path.join(work, "tables", "INVENT.DB")
        run([export, "-q", "-o", os.path.join(work, "packaged"), table])
        run([os.path.join(BUILD, "bin", "corvell-export"), "-q", "-o",
             os.path.join(work, "built"), table])
        with open(os.path.join(work, "packaged", "INVENT.TXT"), "rb") as f:
            packaged = f.read()
        with open(os.path.join(work, "built", "INVENT.TXT"), "rb") as f:
            self.assertEqual(packaged, f.read())
        self.assertEqual(packaged.count(b"\r\n"), 3000)

        # Any table with --all-fields, read back with Python's csv module.
        for name in ("CUSTOMER.DB", "CUSTOMER.MB", "CUSTOMER.PX"):
            shutil.copy(os.path.join(SOURCE, "tests", "data", "tables", "db", name),
                        os.path.join(work, "tables"))
        run([export, "-q", "-a", "-o", os.path.join(work, "packaged"),
             os.path.join(work, "tables", "CUSTOMER.DB")])
        with open(os.path.join(work, "packaged", "CUSTOMER.csv"), encoding="utf-8",
                  newline="") as f:
            rows = list(csv.reader(f))
        self.assertIn("CustNo", rows[0])
        self.assertGreater(len(rows), 1)

    def test_lintian(self):
        result = subprocess.run(["lintian", "--no-tag-display-limit", self.deb],
                                capture_output=True, text=True)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual([t for t in tags if t.startswith("E:")], [], result.stdout)
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        for tag in tags:
            name = tag.split()[2]
            self.assertTrue(f"`{name}`" in readme, f"lintian warning not explained in README: {tag}")

    def test_desktop_entry_and_changelog(self):
        entry = os.path.join(self.root, "usr", "share", "applications", "corvell.desktop")
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with gzip.open(os.path.join(self.root, "usr", "share", "doc", "corvell",
                                    "changelog.gz"), "rt") as f:
            first = f.readline()
        self.assertEqual(first, f"corvell ({VERSION}) unstable; urgency=medium\n")
        with open(os.path.join(SOURCE, "CHANGELOG.md"), encoding="utf-8") as f:
            versions = re.findall(r"^## (\S+) \(", f.read(), re.M)
        self.assertEqual(versions[0], VERSION)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
