#!/usr/bin/env python3
"""Builds the Debian package from the build directory with cpack and checks it as a user gets it.

    package_test.py BUILD_DIR SOURCE_DIR VERSION

- cpack makes corvell_VERSION_amd64.deb from what has been built (it builds nothing), with the
  file times of SOURCE_DATE_EPOCH as scripts/package.sh sets it; a second run gives the same
  bytes;
- its control fields: name, version, architecture, a description, Depends computed by
  dpkg-shlibdeps for Qt, SQLite and the C and C++ run-times;
- its files: the programs, manual pages, menu entry, icons, MIME type, completion, copyright and
  changelog, all under /usr, owned by root;
- unpacked with dpkg -x into a temporary root, its corvell-export shows the version and exports
  a table as the built one does;
- lintian --pedantic reports nothing (but the hardening notes when this build was not made with
  Debian's hardening flags, as scripts/package.sh makes it);
- the menu entry passes desktop-file-validate, the AppStream metainfo
  passes appstreamcli validate; the copyright file is machine-readable, Apache-2.0, naming
  SQLite;
- the changelog's latest entry is VERSION, and every character of CHANGELOG.md's text is in it
  (also ";", "[", "]", "\\" and "@NAME@", which CMake's lists and configure_file would take).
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
import time
import unittest

BUILD, SOURCE, VERSION = sys.argv[1], sys.argv[2], sys.argv[3]
DEB_NAME = f"corvell_{VERSION}_amd64.deb"
METAINFO = "/usr/share/metainfo/invalid.corvell.corvell.metainfo.xml"
EPOCH = 1766000000


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="corvell-package-")
        cls.deb = cls.make_package("out")
        cls.root = os.path.join(cls.tmp, "root")
        run(["dpkg", "-x", cls.deb, cls.root])

    @classmethod
    def make_package(cls, name):
        out = os.path.join(cls.tmp, name)
        run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
            env=dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH)))
        debs = glob.glob(os.path.join(out, "*.deb"))
        assert [os.path.basename(d) for d in debs] == [DEB_NAME], debs
        return debs[0]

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
            "/usr/share/lintian/overrides/corvell",
            METAINFO,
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
        result = subprocess.run(["lintian", "--pedantic", "-I", "--tag-display-limit", "0",
                                 self.deb], capture_output=True, text=True)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[A-Z]: ", line)]
        with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
            hardened = "_FORTIFY_SOURCE" in f.read()
        if not hardened:
            tags = [t for t in tags if not re.match(r"^I: corvell: hardening-no-", t)]
        self.assertEqual(tags, [], result.stdout)

    def test_same_package_again(self):
        with open(self.deb, "rb") as f:
            first = f.read()
        time.sleep(1.1)  # so that a file time taken from the clock would differ
        with open(self.make_package("again"), "rb") as f:
            self.assertEqual(f.read(), first)
        # Every file's time is SOURCE_DATE_EPOCH's (2025-12-17 19:33:20 UTC).
        listing = run(["dpkg-deb", "-c", self.deb], env=dict(os.environ, TZ="UTC")).stdout
        for line in listing.splitlines():
            self.assertEqual(line.split()[3:5], ["2025-12-17", "19:33"], line)

    def test_desktop_entry_metainfo_and_copyright(self):
        entry = os.path.join(self.root, "usr", "share", "applications", "corvell.desktop")
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        metainfo = self.root + METAINFO
        result = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("<launchable type=\"desktop-id\">corvell.desktop</launchable>", text)
        self.assertIn(f"<release version=\"{VERSION}\"", text)

        with open(os.path.join(self.root, "usr", "share", "doc", "corvell", "copyright"),
                  encoding="utf-8") as f:
            stanzas = [dict(re.findall(r"^([A-Za-z-]+): ?(.*)$", block, re.M))
                       for block in f.read().split("\n\n")]
        self.assertTrue(stanzas[0]["Format"].endswith("/copyright-format/1.0/"))
        licences = {s["Files"]: s["License"] for s in stanzas if "Files" in s}
        self.assertEqual(licences, {"*": "Apache-2.0", "third_party/sqlite/*": "public-domain"})

    def test_changelog_keeps_every_character(self):
        with gzip.open(os.path.join(self.root, "usr", "share", "doc", "corvell",
                                    "changelog.gz"), "rt") as f:
            changelog = f.read()
        self.assertTrue(changelog.startswith(f"corvell ({VERSION}) unstable; urgency=medium\n"))
        with open(os.path.join(SOURCE, "CHANGELOG.md"), encoding="utf-8") as f:
            markdown = f.read()
        self.assertEqual(re.findall(r"^## (\S+) \(", markdown, re.M)[0], VERSION)
        self.assertEqual(self.text_of_entries(changelog), self.markdown_text(markdown))

        # Characters that CMake's lists, brackets and variable references would take.
        work = os.path.join(self.tmp, "changelog")
        os.makedirs(work)
        tricky = ("- refused with one line; kept [a;b] C:\\dir\\; @PROJECT_NAME@ ${HOME} "
                  "\"quoted\" `code`\n  and ; more\n")
        with open(os.path.join(work, "CHANGELOG.md"), "w", encoding="utf-8") as f:
            f.write(f"# Changelog\n\n## 1.2.3 (2026-12-17)\n\n{tricky}")
        with open(os.path.join(work, "make.cmake"), "w", encoding="utf-8") as f:
            f.write(f"include({SOURCE}/packaging/DebianChangelog.cmake)\n"
                    f"corvell_debian_changelog({work}/CHANGELOG.md {work}/changelog corvell "
                    "\"M <m@example.invalid>\")\n")
        run(["cmake", "-P", os.path.join(work, "make.cmake")])
        with open(os.path.join(work, "changelog"), encoding="utf-8") as f:
            made = f.read()
        self.assertIn(" * refused with one line; kept [a;b] C:\\dir\\; @PROJECT_NAME@ ${HOME} "
                      "\"quoted\" code and ; more\n", made.replace("\n   ", ""))

    @staticmethod
    def markdown_text(markdown):
        """The entries' text without spaces, list marks and backticks."""
        text = markdown[markdown.index("\n## "):]
        text = re.sub(r"^## .*$", "", text, flags=re.M)
        text = re.sub(r"^- ", "", text, flags=re.M).replace("`", "")
        return re.sub(r"\s+", "", text)

    @staticmethod
    def text_of_entries(changelog):
        text = re.sub(r"^corvell \(.*$|^ -- .*$", "", changelog, flags=re.M)
        text = re.sub(r"^  \* ", "", text, flags=re.M)
        return re.sub(r"\s+", "", text)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
