#!/usr/bin/env python3
"""scripts/package-windows.sh makes the Windows zip from a Windows build's programs.

    windows_zip_test.py SOURCE_DIR VERSION

Stand-ins for corvell.exe and corvell-export.exe are built with MinGW-w64 and linked with its
C++ run-time as DLLs, as a build that does not link it statically leaves them:

- the zip holds one folder corvell-VERSION-win64/ with the two programs, the run-time DLLs they
  import (and the DLLs those import), README.txt, LICENSE.txt and CHANGELOG.txt with CR LF;
- the script runs the unpacked corvell-export.exe in a fresh wine prefix;
- a program that needs a DLL that is neither Windows' own nor found stops the script with a
  message naming it, and no zip is made.

Skipped (exit code 77) without MinGW-w64 or wine.
"""

import os
import shutil
import subprocess
import sys
import tempfile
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
            subprocess.run([CXX, "-O1", os.path.join(self.tmp, "program.cpp"), *extra, "-o",
                            os.path.join(self.bin, name)], check=True)

    def test_zip_holds_programs_dlls_and_texts(self):
        self.build()
        out = os.path.join(self.tmp, "out")
        result = subprocess.run([SCRIPT, self.bin, "win64", out], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        name = f"corvell-{VERSION}-win64"
        zip_path = os.path.join(out, name + ".zip")
        self.assertIn(zip_path, result.stdout)
        self.assertIn("wine, fresh prefix: corvell-export 0.0.0-stand-in", result.stdout)
        with zipfile.ZipFile(zip_path) as z:
            files = {n for n in z.namelist() if not n.endswith("/")}
            self.assertEqual(files, {f"{name}/{f}" for f in (
                "corvell.exe", "corvell-export.exe", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
                "libwinpthread-1.dll", "README.txt", "LICENSE.txt", "CHANGELOG.txt")})
            for text, original in (("README.txt", "README.md"), ("LICENSE.txt", "LICENSE"),
                                   ("CHANGELOG.txt", "CHANGELOG.md")):
                data = z.read(f"{name}/{text}")
                with open(os.path.join(SOURCE, original), "rb") as f:
                    self.assertEqual(data, f.read().replace(b"\n", b"\r\n"), text)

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
    if shutil.which(CXX) is None or shutil.which("wine") is None:
        print("MinGW-w64 (g++-mingw-w64-x86-64-posix) or wine is not installed")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
