#!/usr/bin/env python3
"""scripts/package-windows.sh makes the Windows zip from a Windows build's programs.

    windows_zip_test.py SOURCE_DIR VERSION

Stand-ins for corvell.exe and corvell-export.exe are built with MinGW-w64 and linked with its
C++ run-time as DLLs, as a build that does not link it statically leaves them:

- the zip holds one folder corvell-VERSION-win64/ with the two programs, the run-time DLLs they
  import (and the DLLs those import), README.txt, LICENSE.txt, THIRD-PARTY.txt and
  CHANGELOG.txt with CR LF; README.txt is for Windows users (cmd.exe, backslash paths, no
  Debian, no ./run.sh) and holds README.md's introduction;
- the programs carry no debug sections, only a .gnu_debuglink to their .debug file, which the
  symbols zip holds with the debug data;
- the installer is beside the zip, with its version and the PATH entry;
- the script runs the unpacked corvell-export.exe in a fresh wine prefix;
- the same programs in another folder, packaged again later, give the same zips and installer;
- a program that needs a DLL that is neither Windows' own nor found stops the script with a
  message naming it, and no zip is made.

Skipped (exit code 77) without MinGW-w64, wine, wixl or msibuild.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

SOURCE, VERSION = sys.argv[1], sys.argv[2]
SCRIPT = os.path.join(SOURCE, "scripts", "package-windows.sh")
CXX = "x86_64-w64-mingw32-g++-posix"
PROGRAM = r"""
#include <iostream>
#include <thread>
#ifdef USE_HELPER
extern "C" int helper(void);
#endif
int main() {
#ifdef USE_HELPER
  helper();
#endif
  std::thread t([] {});
  t.join();
  std::cout << "corvell-export 0.0.0-stand-in\n";
}
"""


class WindowsZip(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="corvell-winzip-")
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        with open(os.path.join(self.tmp, "program.cpp"), "w") as f:
            f.write(PROGRAM)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def build(self, *extra):
        for name in ("corvell.exe", "corvell-export.exe"):
            subprocess.run([CXX, "-O1", "-g", os.path.join(self.tmp, "program.cpp"), *extra, "-o",
                            os.path.join(self.bin, name)], check=True)

    def package(self, bin_dir, out):
        result = subprocess.run([SCRIPT, bin_dir, "win64", out], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def sections(self, path):
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", path], check=True,
                              capture_output=True, text=True).stdout
        return set(re.findall(r"^\s*\d+\s+(\S+)", dump, re.M))

    def test_zip_installer_and_symbols(self):
        self.build()
        out = os.path.join(self.tmp, "out")
        stdout = self.package(self.bin, out)
        name = f"corvell-{VERSION}-win64"
        zip_path = os.path.join(out, name + ".zip")
        self.assertIn(zip_path, stdout)
        self.assertIn("wine, fresh prefix: corvell-export 0.0.0-stand-in", stdout)
        unpacked = os.path.join(self.tmp, "unpacked")
        with zipfile.ZipFile(zip_path) as z:
            files = {n for n in z.namelist() if not n.endswith("/")}
            self.assertEqual(files, {f"{name}/{f}" for f in (
                "corvell.exe", "corvell-export.exe", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
                "libwinpthread-1.dll", "README.txt", "LICENSE.txt", "THIRD-PARTY.txt",
                "CHANGELOG.txt")})
            for text, original in (("LICENSE.txt", "LICENSE"), ("CHANGELOG.md", "CHANGELOG.md"),
                                   ("THIRD-PARTY.txt", "packaging/windows/THIRD-PARTY.txt")):
                text = text.replace(".md", ".txt")
                data = z.read(f"{name}/{text}")
                with open(os.path.join(SOURCE, original), "rb") as f:
                    self.assertEqual(data, f.read().replace(b"\n", b"\r\n"), text)
            readme = z.read(f"{name}/README.txt")
            z.extractall(unpacked)
        self.assertNotIn(b"\n", readme.replace(b"\r\n", b""))
        readme = readme.decode("utf-8").replace("\r\n", "\n")
        for developers_only in ("./run.sh", "apt install", "sudo", "build/bin", "Debian", "samples/", "`"):
            self.assertNotIn(developers_only, readme)
        for windows in ("corvell.exe", "Start menu", "cmd", r"C:\Data\INVENT.DB", "Version " + VERSION):
            self.assertIn(windows, readme)
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            first_paragraph = f.read().split("\n\n")[1].split("-->\n")[-1].replace("`", "")
        self.assertIn(first_paragraph, readme)

        # The programs without debug data; the symbols zip with it.
        with zipfile.ZipFile(os.path.join(out, name + "-symbols.zip")) as z:
            self.assertEqual(sorted(z.namelist()), [
                f"{name}-symbols/", f"{name}-symbols/corvell-export.exe.debug",
                f"{name}-symbols/corvell.exe.debug"])
            z.extractall(unpacked)
        for exe in ("corvell.exe", "corvell-export.exe"):
            sections = self.sections(os.path.join(unpacked, name, exe))
            self.assertEqual({s for s in sections if s.startswith(".debug")}, set(), exe)
            self.assertIn(".gnu_debuglink", sections)
            self.assertIn(".debug_info", self.sections(
                os.path.join(unpacked, f"{name}-symbols", exe + ".debug")))

        msi = os.path.join(out, name + ".msi")
        self.assertIn(msi, stdout)
        properties = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                                    capture_output=True, text=True).stdout
        self.assertIn(f"ProductVersion\t{VERSION}\n", properties)
        self.assertIn("UpgradeCode\t{83F568BF-79F5-4571-AF4B-DE95CD3E1172}\n", properties)
        environment = subprocess.run(["msiinfo", "export", msi, "Environment"], check=True,
                                     capture_output=True, text=True).stdout
        self.assertIn("=-*PATH\t[~];[INSTALLDIR]\t", environment)

        # The same programs from another folder, packaged again: the same bytes.
        other_bin = os.path.join(self.tmp, "elsewhere", "bin")
        shutil.copytree(self.bin, other_bin)
        time.sleep(1.1)  # so that a time taken from the clock would differ
        again = os.path.join(self.tmp, "again")
        self.package(other_bin, again)
        for made in (name + ".zip", name + "-symbols.zip", name + ".msi"):
            with open(os.path.join(out, made), "rb") as first, \
                    open(os.path.join(again, made), "rb") as second:
                self.assertEqual(first.read(), second.read(), made)

    def test_missing_dll_stops_the_script(self):
        # corvell-export.exe imports helper.dll, which is kept out of every folder searched.
        lib_dir = os.path.join(self.tmp, "lib")
        os.makedirs(lib_dir)
        helper = os.path.join(self.tmp, "helper.c")
        with open(helper, "w") as f:
            f.write("__declspec(dllexport) int helper(void) { return 1; }\n")
        subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-shared", helper, "-o",
                        os.path.join(lib_dir, "helper.dll")], check=True)
        self.build("-DUSE_HELPER", "-L" + lib_dir, "-l:helper.dll")
        out = os.path.join(self.tmp, "out")
        result = subprocess.run([SCRIPT, self.bin, "win64", out], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("needs helper.dll, which is neither Windows' own nor found", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, f"corvell-{VERSION}-win64.zip")))


if __name__ == "__main__":
    if any(shutil.which(tool) is None for tool in (CXX, "wine", "wixl", "msibuild")):
        print("MinGW-w64 (g++-mingw-w64-x86-64-posix), wine, wixl or msibuild is not installed")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
