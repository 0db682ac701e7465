#!/usr/bin/env python3
"""The version in --version: the project's version and the commit of the checkout.

    version_test.py BUILD_DIR SOURCE_DIR VERSION

- `corvell-export --version` prints "corvell-export VERSION (commit HASH)" for a program built
  from a git checkout, HASH being the checkout's commit;
- cmake/WriteVersionInfo.cmake, which every build runs, names the commit of a checkout (with
  "-dirty" for changes not committed), follows a new commit, leaves its file untouched when
  nothing changed (so a build without a new commit compiles nothing), and names no commit for
  sources that are not the top of a checkout (an unpacked archive, even inside a checkout).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD, SOURCE, VERSION = sys.argv[1], sys.argv[2], sys.argv[3]
SCRIPT = os.path.join(SOURCE, "cmake", "WriteVersionInfo.cmake")
TEMPLATE = os.path.join(SOURCE, "cmake", "version_info.cpp.in")
GIT_ENV = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@t", GIT_CONFIG_NOSYSTEM="1", HOME="/nonexistent")


def git(cwd, *args):
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True,
                          env=GIT_ENV).stdout.strip()


def is_checkout_top(path):
    result = subprocess.run(["git", "rev-parse", "--show-toplevel"], cwd=path,
                            capture_output=True, text=True)
    return result.returncode == 0 and os.path.realpath(result.stdout.strip()) == \
        os.path.realpath(path)


@unittest.skipIf(shutil.which("git") is None, "git is not installed")
class Version(unittest.TestCase):
    def test_program_shows_version_and_commit(self):
        out = subprocess.run([os.path.join(BUILD, "bin", "corvell-export"), "--version"],
                             capture_output=True, text=True, check=True).stdout
        if not is_checkout_top(SOURCE):
            self.assertEqual(out, f"corvell-export {VERSION}\n")
            return
        m = re.fullmatch(rf"corvell-export {re.escape(VERSION)} \(commit ([0-9a-f]{{12}})"
                         r"(-dirty)?\)\n", out)
        self.assertIsNotNone(m, out)
        self.assertEqual(m.group(1), git(SOURCE, "rev-parse", "--short=12", "HEAD"))

    def write_info(self, source, output):
        subprocess.run(["cmake", f"-DSOURCE_DIR={source}", f"-DVERSION={VERSION}",
                        f"-DTEMPLATE={TEMPLATE}", f"-DOUTPUT={output}", "-P", SCRIPT],
                       check=True, capture_output=True)
        with open(output) as f:
            text = f.read()
        commit = re.search(r'BuildCommit\(\) \{ return "([^"]*)"; \}', text).group(1)
        self.assertIn(f'ProjectVersion() {{ return "{VERSION}"; }}', text)
        return commit, os.stat(output).st_mtime_ns

    def test_commit_follows_the_checkout(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = os.path.join(tmp, "repo")
            os.makedirs(os.path.join(repo, "unpacked"))
            output = os.path.join(tmp, "version_info.cpp")
            git(repo, "init", "-q")
            with open(os.path.join(repo, "a.txt"), "w") as f:
                f.write("one\n")
            git(repo, "add", "a.txt")
            git(repo, "commit", "-q", "-m", "one")
            git(repo, "tag", "v0.1")  # tags do not change the text
            first = git(repo, "rev-parse", "--short=12", "HEAD")

            commit, stamp = self.write_info(repo, output)
            self.assertEqual(commit, first)
            os.utime(output, ns=(stamp - 10**9, stamp - 10**9))
            commit, unchanged = self.write_info(repo, output)
            self.assertEqual((commit, unchanged), (first, stamp - 10**9))

            with open(os.path.join(repo, "a.txt"), "w") as f:
                f.write("two\n")
            self.assertEqual(self.write_info(repo, output)[0], first + "-dirty")
            git(repo, "commit", "-q", "-a", "-m", "two")
            second = git(repo, "rev-parse", "--short=12", "HEAD")
            self.assertNotEqual(second, first)
            self.assertEqual(self.write_info(repo, output)[0], second)

            # Sources inside a checkout that are not its top, and sources outside any.
            self.assertEqual(self.write_info(os.path.join(repo, "unpacked"), output)[0], "")
            outside = os.path.join(tmp, "outside")
            os.makedirs(outside)
            self.assertEqual(self.write_info(outside, output)[0], "")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
