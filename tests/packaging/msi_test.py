#!/usr/bin/env python3
"""The Windows installer under wine, as a user meets it, in a fresh wine prefix of its own:

- `msiexec /i MSI /qn`: one Corvell in Apps & features (the Uninstall key) with this version
  and the publisher, and its icon (the product key's ProductIcon); the files in Program
  Files\\Corvell; the Start-menu shortcut points at corvell.exe there, and the window starts
  from that target (seen on a private X server); a new `cmd` finds corvell-export on the PATH
  and it prints this version;
- `msiexec /x MSI /qn` leaves no file under drive C: that was not there before the first
  install, no Corvell in the PATH and no registry key or value naming Corvell;
- an older version's installer (made from the same programs by scripts/package-windows.sh in a
  copy of the sources with a lower version), then MSI over it: one Corvell, of this version;
  removed, nothing is left.

wine's installer leaves the ";" before a removed PATH entry behind, and wine's cmd stops
searching the PATH at an empty entry: so the PATH is tried on the first install only.

    msi_test.py SOURCE_DIR MSI WORK_DIR

MSI is corvell-VERSION-win64.msi as scripts/package-windows.sh makes it (the zip beside it).
"""
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

SOURCE, MSI, WORK = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
PREFIX = os.path.join(WORK, "prefix")
DRIVE_C = os.path.join(PREFIX, "drive_c")
INSTALLED = os.path.join(DRIVE_C, "Program Files", "Corvell")
# The Start menu of all users, where Windows puts a per-machine install's shortcut; wine's
# installer puts it into the installing user's Start menu.
SHORTCUTS = [os.path.join(DRIVE_C, *folder, "Microsoft", "Windows", "Start Menu", "Programs",
                          "Corvell.lnk")
             for folder in (["ProgramData"], ["users", os.environ.get("USER", "root"), "AppData",
                                              "Roaming"])]
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
VERSION = re.search(r"corvell-([0-9.]+)-win64\.msi$", MSI).group(1)
ENV = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all",
           WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d")
ENV.pop("DISPLAY", None)


def wine(*args, check=True, **kwargs):
    done = subprocess.run(["wine", *args], env=kwargs.pop("env", ENV), capture_output=True,
                          text=True, errors="replace", timeout=300, **kwargs)
    if check and done.returncode != 0:
        raise AssertionError(f"wine {' '.join(args)}: exit {done.returncode}\n{done.stderr}")
    return done


def settle():
    """Waits until wine's server has ended, so that the registry files are written."""
    subprocess.run(["wineserver", "-w"], env=ENV, check=True, timeout=300)


def files_of_drive_c():
    found = set()
    for folder, _dirs, files in os.walk(DRIVE_C):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), DRIVE_C))
    return found


def registry_lines_naming_corvell():
    lines = []
    for name in ("system.reg", "user.reg", "userdef.reg"):
        with open(os.path.join(PREFIX, name), encoding="utf-8", errors="replace") as f:
            lines += [f"{name}: {line.strip()}" for line in f if "corvell" in line.lower()]
    return lines


def lower_version(version):
    major, minor, patch = (int(part) for part in version.split("."))
    if patch > 0:
        return f"{major}.{minor}.{patch - 1}"
    if minor > 0:
        return f"{major}.{minor - 1}.0"
    return f"{major - 1}.0.0"


def older_installer():
    """The same programs' installer at a lower version, made by the packaging script in a copy of
    the sources whose project() says that version."""
    copy = os.path.join(WORK, "older-sources")
    os.makedirs(copy)
    for item in ("README.md", "LICENSE", "CHANGELOG.md"):
        shutil.copy(os.path.join(SOURCE, item), copy)
    for folder in ("scripts", "packaging"):
        shutil.copytree(os.path.join(SOURCE, folder), os.path.join(copy, folder))
    for folder, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if not d.startswith(("build", ".git"))]
        if "corvell.ico" in files:
            target = os.path.join(copy, os.path.relpath(folder, SOURCE))
            os.makedirs(target, exist_ok=True)
            shutil.copy(os.path.join(folder, "corvell.ico"), target)
    older = lower_version(VERSION)
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read().replace(f"project(Corvell VERSION {VERSION}",
                                f"project(Corvell VERSION {older}", 1)
    with open(os.path.join(copy, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write(text)
    # The programs from this version's zip.
    programs = os.path.join(WORK, "programs")
    subprocess.run(["unzip", "-q", "-o", MSI[:-4] + ".zip", "-d", programs], check=True)
    bin_dir = os.path.join(programs, f"corvell-{VERSION}-win64")
    out = os.path.join(WORK, "older")
    done = subprocess.run([os.path.join(copy, "scripts", "package-windows.sh"), bin_dir, "win64",
                           out], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"the older installer was not made:\n{done.stderr}")
    return older, os.path.join(out, f"corvell-{older}-win64.msi")


def registry_keys(key, name_value, name):
    """The values of each key below `key` whose value `name_value` is `name`."""
    done = wine("reg", "query", key, "/s")
    found = []
    for block in re.split(r"\r?\n(?=HKEY_)", done.stdout):
        values = dict(re.findall(r"^[ \t]+(\w+)[ \t]+REG_\w+[ \t]*(.*?)[ \t\r]*$", block, re.M))
        if values.get(name_value) == name:
            found.append(values)
    return found


def corvell_products():
    """The values of each entry of Apps & features (the Uninstall key) named Corvell."""
    return registry_keys(UNINSTALL, "DisplayName", "Corvell")


def system_path():
    done = wine("reg", "query", ENVIRONMENT, "/v", "PATH")
    return re.search(r"PATH\s+REG_\w+\s+(.*?)\s*$", done.stdout, re.M).group(1)


def start_display():
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen",
                               "0", "1024x768x24"], pass_fds=(write_fd,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise AssertionError("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return server, ":" + number.decode().strip()


def window_shown(display, name, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                              env=dict(os.environ, DISPLAY=display), capture_output=True,
                              text=True)
        if done.returncode == 0 and done.stdout.strip():
            return True
        time.sleep(0.2)
    return False


def shortcut_target(path):
    """The local path a shell link (.lnk) points at: its LinkInfo's local base path."""
    with open(path, "rb") as f:
        data = f.read()
    flags = int.from_bytes(data[20:24], "little")
    at = 76
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + int.from_bytes(data[at:at + 2], "little")
    if not flags & 0x2:  # HasLinkInfo
        return None
    base = at + int.from_bytes(data[at + 16:at + 20], "little")
    return data[base:data.index(b"\0", base)].decode("mbcs" if os.name == "nt" else "cp1252")


class Installer(unittest.TestCase):
    def assert_installed(self):
        """One Corvell of this version in Apps & features, its files and its shortcut."""
        products = corvell_products()
        self.assertEqual([(p["DisplayVersion"], p["Publisher"]) for p in products],
                         [(VERSION, "The Corvell developers")])
        # Apps & features takes the icon of an installed MSI from its product key.
        [product] = registry_keys(r"HKLM\Software\Classes\Installer\Products", "ProductName",
                                  "Corvell")
        icon = product["ProductIcon"]
        self.assertTrue(icon.lower().endswith("corvell.ico"), icon)
        self.assertTrue(os.path.isfile(os.path.join(DRIVE_C, icon[3:].replace("\\", "/"))), icon)
        self.assertEqual(sorted(os.listdir(INSTALLED)),
                         sorted(["corvell.exe", "corvell-export.exe", "README.txt", "LICENSE.txt",
                                 "THIRD-PARTY.txt", "CHANGELOG.txt"]))
        with open(os.path.join(INSTALLED, "README.txt"), encoding="utf-8") as f:
            self.assertIn(f"Version {VERSION},", f.read())
        shortcuts = [path for path in SHORTCUTS if os.path.exists(path)]
        self.assertEqual(len(shortcuts), 1, "no Start-menu shortcut Corvell.lnk")
        target = shortcut_target(shortcuts[0])
        self.assertEqual(target.lower(), r"c:\program files\corvell\corvell.exe")
        return target

    def remove_and_assert_nothing_left(self, before):
        wine("msiexec", "/x", MSI, "/qn")
        settle()
        self.assertEqual(corvell_products(), [])
        self.assertFalse(os.path.exists(INSTALLED))
        self.assertFalse(any(os.path.exists(path) for path in SHORTCUTS))
        self.assertNotIn("corvell", system_path().lower())
        settle()
        self.assertEqual(sorted(files_of_drive_c() - before), [])
        self.assertEqual(registry_lines_naming_corvell(), [])

    def test_install_remove_upgrade(self):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(PREFIX)
        older, older_msi = older_installer()
        wine("wineboot", "-i")
        settle()
        before = files_of_drive_c()
        self.assertEqual(registry_lines_naming_corvell(), [])

        wine("msiexec", "/i", MSI, "/qn")
        target = self.assert_installed()
        # A new cmd finds corvell-export on the PATH.
        self.assertIn(r"C:\Program Files\Corvell",
                      [entry.rstrip("\\") for entry in system_path().split(";")])
        done = wine("cmd", "/c", "corvell-export --version", cwd=WORK)
        self.assertTrue(done.stdout.startswith(f"corvell-export {VERSION}"), done.stdout)
        # The window starts from the shortcut's target.
        server, display = start_display()
        try:
            window = subprocess.Popen(["wine", target], env=dict(ENV, DISPLAY=display),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertTrue(window_shown(display, "Corvell"), "no window 'Corvell' showed")
            subprocess.run(["wineserver", "-k"], env=ENV, check=False)
            window.wait(timeout=60)
        finally:
            server.terminate()
            server.wait()
        settle()
        self.remove_and_assert_nothing_left(before)

        # An older version, then this one over it: one Corvell, this version.
        wine("msiexec", "/i", older_msi, "/qn")
        self.assertEqual([p["DisplayVersion"] for p in corvell_products()], [older])
        wine("msiexec", "/i", MSI, "/qn")
        self.assert_installed()
        self.remove_and_assert_nothing_left(before)


if __name__ == "__main__":
    for tool in ("wine", "Xvfb", "xdotool", "unzip"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed")
            sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
