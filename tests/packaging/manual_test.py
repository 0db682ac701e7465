#!/usr/bin/env python3
"""The manual pages render with man -l and say what --help says.

    manual_test.py BUILD_DIR

- corvell-export(1) describes every option of `corvell-export --help` (short and long forms),
  and no option that --help does not know; it names every exit code of --help and the files
  the program reads and writes;
- both pages render without a warning from groff and carry the version that --version shows;
- corvell(1) says the program takes no arguments.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
PAGES = os.path.join(BUILD, "packaging")
EXPORT = os.path.join(BUILD, "bin", "corvell-export")


def render(page):
    """The page as `man -l` shows it, in plain ASCII without highlighting."""
    # man may read the page as another user when run as root: a world-readable copy.
    tmp = tempfile.mkdtemp(prefix="corvell-man-")
    try:
        os.chmod(tmp, 0o755)
        path = shutil.copy(os.path.join(PAGES, page + ".1.gz"), tmp)
        os.chmod(path, 0o644)
        env = dict(os.environ, LC_ALL="C", MANWIDTH="100", MAN_KEEP_FORMATTING="",
                   MANROFFSEQ="", MANPAGER="cat", PAGER="cat")
        result = subprocess.run(["man", "--warnings", "-l", path], capture_output=True,
                                text=True, env=env)
    finally:
        shutil.rmtree(tmp)
    assert result.returncode == 0, result.stderr
    text = re.sub(r".\x08", "", result.stdout)  # overstrike bold and underline
    return text, result.stderr


def options_of(text):
    """Option names (-o, --output-dir) that start an item of an option list."""
    found = set()
    for line in text.splitlines():
        m = re.match(r"^\s+((?:-[A-Za-z], )?--[a-z][a-z-]*)", line)
        if m:
            found.update(o.strip() for o in m.group(1).split(","))
    return found


class Manuals(unittest.TestCase):
    def test_export_page_matches_help(self):
        help_text = subprocess.run([EXPORT, "--help"], capture_output=True, text=True,
                                   check=True).stdout
        page, warnings = render("corvell-export")
        self.assertEqual(warnings, "")
        help_options = options_of(help_text.split("Options:", 1)[1])
        self.assertGreater(len(help_options), 15)
        options_section = page.split("\nOPTIONS\n", 1)[1].split("\nEXIT STATUS\n", 1)[0]
        self.assertEqual(options_of(options_section), help_options)

        # Every exit code that --help names, each with its meaning.
        codes = re.findall(r"(\d) [a-z]", help_text.split("Exit code:", 1)[1])
        self.assertEqual(codes, ["0", "1", "2"])
        exit_section = page.split("\nEXIT STATUS\n", 1)[1].split("\nFILES\n", 1)[0]
        for code in codes:
            self.assertRegex(exit_section, rf"(?m)^\s+{code}\s+[A-Z]")

        files_section = page.split("\nFILES\n", 1)[1]
        for name in ("NAME.DB", "NAME.MB", "NAME.PX", "NAME.TXT", "NAME.csv", "OUT"):
            self.assertIn(name, files_section)

    def test_pages_carry_the_version(self):
        version = subprocess.run([EXPORT, "--version"], capture_output=True, text=True,
                                 check=True).stdout.split()[1]
        for page in ("corvell-export", "corvell"):
            if not os.path.exists(os.path.join(PAGES, page + ".1.gz")):
                continue  # the desktop program is not built
            with self.subTest(page=page):
                text, warnings = render(page)
                self.assertEqual(warnings, "")
                self.assertIn(f"Corvell {version}", text.splitlines()[-1])

    def test_desktop_page(self):
        if not os.path.exists(os.path.join(PAGES, "corvell.1.gz")):
            self.skipTest("the desktop program is not built")
        text, _ = render("corvell")
        self.assertIn("takes no arguments", text)
        self.assertIn("corvell-export(1)", text)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "SEE ALSO"):
            self.assertIn(f"\n{section}\n", text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
