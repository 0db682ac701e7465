#!/usr/bin/env python3
"""corvell-export.exe in a console, as a user runs it from cmd.exe: wine's console on a
pseudo-terminal (script(1)), so that the program has a real console to write to. The console's
output code page set by the user (chcp 850) is the same after a run, and the progress line that
the run drew is cleared at its end.

usage: console_test.py WINDOWS_RUNNER WINDOWS_PROGRAM TABLE WORK_DIR
"""
import ntpath
import os
import re
import shutil
import subprocess
import sys


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    runner, program, table, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name in os.listdir(os.path.dirname(table)):
        stem = os.path.splitext(os.path.basename(table))[0].lower()
        if os.path.splitext(name)[0].lower() == stem:
            shutil.copy(os.path.join(os.path.dirname(table), name), work)
    name = ntpath.basename(table)
    line = f"chcp 850 & {windows_path(program)} --all-fields {name} & chcp"
    command = f"{runner} cmd /c '{line}'"
    result = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=work,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    shown = result.stdout.decode("utf-8", "replace")
    failures = []
    pages = re.findall(r"Active code page: (\d+)", shown)
    if pages != ["850", "850"]:
        failures.append(f"code pages before and after the run: {pages}")
    bar = shown.rfind(name + " [")
    if bar < 0:
        failures.append("no progress line was drawn")
    else:
        # After the last drawing, the line is cleared (spaces, or the console's erase) before
        # the next text.
        after = shown[bar:shown.rfind("Active code page")]
        if not re.search(r"\r(\x1b\[\?25[hl])*(\x1b\[K| +\r)", after):
            failures.append("the progress line stays: " + repr(after))
    if not os.path.exists(os.path.join(work, os.path.splitext(name)[0] + ".csv")):
        failures.append("no export written")
    for failure in failures:
        print("console_test:", failure)
    if failures:
        print(repr(shown))
        return 1
    print("console_test: code page kept, progress line cleared")
    return 0


if __name__ == "__main__":
    sys.exit(main())
