#!/usr/bin/env python3
"""The Windows desktop program (corvell.exe) under wine on a private X server (Xvfb), driven by
keys through xdotool as a user drives it: File > Open with a typed path and Return exports the
table byte for byte as corvell-export.exe does; Cancel starts nothing; a table that does not exist
shows an error box captioned with the program's title and naming the path (read from wine's
record of the boxes it shows); a protected table asks for its password;
File > Exit during a run lets the run finish and ends the program with exit code 0; a log-off
(wineboot --end-session) during a run ends it at once with exit code 0, its temporary file
removed and the earlier export file kept. Screenshots of
the gauge during a run check its geometry: a 219 x 25 one-pixel black frame, the blue bar from
the inner area's left edge as wide as the inner width times the percentage / 100, and the text
inverted over it. Also prints the window's export time against the command line's.

Without a window manager nothing gives a wine window the X focus: each step gives it with
`xdotool windowfocus` before it types, and checks the result of every key it sends.

Letters that the server's keyboard map lacks (the folder's "ü", "Ł", "ó", "ź") get keys of their
own before any wine process starts on the display. Left to itself, xdotool types such a letter by
binding it to a spare key for just that keystroke; wine reads the keyboard map once, when a
process connects, and drops a keystroke on a key that had no symbol then, so the letter is lost.

usage: window_test.py MAKE_FIXTURE WINDOWS_RUNNER WINDOWS_BIN_DIR WORK_DIR
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import time

MAKE_FIXTURE, RUNNER, WIN_BIN, WORK = sys.argv[1:5]
WORK = os.path.abspath(WORK)
TABLES = os.path.join(WORK, "tables")
FB = os.path.join(WORK, "fb")
UNICODE_FOLDER = os.path.join(WORK, "Müller Łódź")
BOX_LOG = os.path.join(WORK, "boxes.log")
GAUGE_WIDTH, GAUGE_HEIGHT = 219, 25
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, flush=True)
    return condition


def start_server():
    os.makedirs(FB, exist_ok=True)
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset", "-screen", "0",
         "1280x1024x24", "-fbdir", FB], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return server, ":" + number.decode().strip()


def bind_letters(display, texts):
    """Gives every letter of `texts` outside ASCII a key of its own (a key code without symbols),
    the same letter on both shift levels; a letter the map holds already keeps its old key too.
    Must run before any wine process connects to the display; the server keeps the map (it never
    resets: -noreset)."""
    env = dict(os.environ, DISPLAY=display)

    def keymap():
        listing = subprocess.run(["xmodmap", "-pke"], env=env, check=True, capture_output=True,
                                 text=True).stdout
        pairs = (line.split("=", 1) for line in listing.splitlines() if "=" in line)
        return {int(left.split()[1]): right.split() for left, right in pairs}

    # The X keysym of a letter: a Latin-1 letter is its own code, any other 0x01000000 + code.
    letters = sorted({c for text in texts for c in text if ord(c) > 0x7e})
    syms = [ord(c) if ord(c) < 0x100 else 0x01000000 | ord(c) for c in letters]
    free = [code for code, words in sorted(keymap().items()) if not words and code > 8]
    if len(syms) > len(free):
        raise SystemExit("the keyboard map has %d free keys for %d letters" % (len(free), len(syms)))
    for code, sym in zip(free, syms):
        subprocess.run(["xmodmap", "-e", "keycode %d = 0x%x 0x%x" % (code, sym, sym)], env=env,
                       check=True)
    after = keymap()
    unbound = [c for c, code in zip(letters, free) if not after.get(code)]
    if unbound:
        raise SystemExit("letters %r did not reach the keyboard map" % "".join(unbound))


def xdo(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    return done.stdout.strip() if done.returncode == 0 else None


def poll(condition, timeout=30.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def window_named(name, timeout=30.0):
    """A shown window captioned exactly `name` (xdotool's own match ignores case)."""
    def find():
        found = xdo("search", "--onlyvisible", "--name", "^" + re.escape(name) + "$")
        for window in (found or "").split():
            if xdo("getwindowname", window) == name:
                return window
        return None
    return poll(find, timeout)


def open_dialog(window):
    """File > Open: Alt+F, O, sent again while no dialog shows (wine may drop a key that comes
    while it still sets up the window's focus)."""
    for _ in range(3):
        if not keys_to(window, "alt+f", "o"):
            continue
        dialog = window_named("Open", 10)
        if dialog:
            return dialog
        keys_to(window, "Escape")  # a menu left open by a lost "o"
    return None


def gone(window):
    """Whether `window` is no longer shown (within the timeout)."""
    return poll(lambda: window not in (xdo("search", "--onlyvisible", "--name", ".") or "").split())


def keys_to(window, *keys):
    """Gives `window` the X focus, checks it took it, then sends the keys."""
    for _ in range(5):
        xdo("windowfocus", "--sync", window)
        if xdo("getwindowfocus") == window:
            return xdo("key", "--delay", "60", *keys) is not None
        time.sleep(0.3)
    return False


def type_to(window, text):
    for _ in range(5):
        xdo("windowfocus", "--sync", window)
        if xdo("getwindowfocus") == window:
            return xdo("type", "--delay", "20", text) is not None
        time.sleep(0.3)
    return False


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def temp_files(folder, stem):
    return [n for n in os.listdir(folder) if n.startswith("." + stem) and ".tmp" in n]


def finished_export(folder, stem):
    data = read_file(os.path.join(folder, stem + ".TXT"))
    return data is not None and not temp_files(folder, stem)


# --- the X server's picture -------------------------------------------------------------------

def screen():
    """The screen as rows of (r, g, b), from the server's XWD frame buffer file."""
    data = read_file(os.path.join(FB, "Xvfb_screen0"))
    header = struct.unpack(">25I", data[:100])
    size, width, height, bytes_per_line, colours = header[0], header[4], header[5], header[12], header[19]
    offset = size + colours * 12
    return lambda x, y: tuple(data[offset + y * bytes_per_line + x * 4 + i] for i in (2, 1, 0)), width, height


def find_gauge(window):
    """The gauge's frame (left, top) inside `window`'s area, or None."""
    geometry = xdo("getwindowgeometry", "--shell", window) or ""
    values = dict(line.split("=") for line in geometry.split() if "=" in line)
    left, top = int(values["X"]), int(values["Y"])
    width, height = int(values["WIDTH"]), int(values["HEIGHT"])
    pixel, _, _ = screen()
    black = (0, 0, 0)
    for y in range(top, top + height - GAUGE_HEIGHT):
        for x in range(left, left + width - GAUGE_WIDTH):
            if pixel(x, y) != black or pixel(x + GAUGE_WIDTH - 1, y) != black:
                continue
            if all(pixel(x + i, y) == black for i in range(GAUGE_WIDTH)) and \
               all(pixel(x, y + j) == black and pixel(x + GAUGE_WIDTH - 1, y + j) == black
                   for j in range(GAUGE_HEIGHT)) and \
               all(pixel(x + i, y + GAUGE_HEIGHT - 1) == black for i in range(GAUGE_WIDTH)):
                return x, y
    return None


def gauge_bar(place):
    """The bar's width in a screenshot, after checking every inner pixel against the design."""
    pixel, _, _ = screen()
    x0, y0 = place
    blue, yellow, white, black = (0, 0, 255), (255, 255, 0), (255, 255, 255), (0, 0, 0)
    inner_width = GAUGE_WIDTH - 1
    # The bar: the columns whose top inner pixel is blue (or yellow under the text).
    bar = 0
    while bar < inner_width - 1 and pixel(x0 + 1 + bar, y0 + 1) in (blue, yellow):
        bar += 1
    for j in range(1, GAUGE_HEIGHT - 1):
        for i in range(inner_width - 1):
            colour = pixel(x0 + 1 + i, y0 + j)
            allowed = (blue, yellow) if i < bar else (white, black)
            if colour not in allowed:
                return None, "pixel %s at %d,%d of the inner area (bar %d)" % (colour, i, j, bar)
    return bar, None


# --- the program --------------------------------------------------------------------------------

def start_window(display):
    # Wine records the text of each message box it shows (its msgbox channel): what the box says.
    env = dict(os.environ, DISPLAY=display, WINEDEBUG="-all,trace+msgbox")
    with open(BOX_LOG, "ab") as log:
        program = subprocess.Popen([RUNNER, os.path.join(WIN_BIN, "corvell.exe")], cwd=TABLES,
                                   env=env, stdout=subprocess.DEVNULL, stderr=log)
    window = window_named("Corvell")
    return program, window


def box_texts():
    """The texts of the message boxes shown so far, from wine's record of each (a quoted wide
    string: backslash escapes, other characters than printable ASCII as \\ and 4 hex digits)."""
    try:
        with open(BOX_LOG, "r", encoding="ascii", errors="replace") as f:
            log = f.read()
    except OSError:
        return []
    escapes = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}
    texts = []
    for quoted in re.findall(r'MSGBOX_OnInit L"((?:[^"\\]|\\.)*)"', log):
        texts.append(re.sub(r"\\([0-9a-fA-F]{4}|.)",
                            lambda m: chr(int(m.group(1), 16)) if len(m.group(1)) == 4
                            else escapes.get(m.group(1), m.group(1)), quoted))
    return texts


def open_table(window, path):
    """File > Open, the path typed, Return."""
    dialog = open_dialog(window)
    if not check(dialog, "no Open dialog"):
        return False
    time.sleep(0.5)
    ok = type_to(dialog, path) and keys_to(dialog, "Return")
    return ok and gone(dialog)


def main():
    # Each run starts from nothing: files of an earlier run would pass for this run's exports.
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(TABLES, exist_ok=True)
    os.environ.setdefault("WINEDEBUG", "-all")
    # The prefix the runner uses, also for wineboot.
    os.environ.setdefault("WINEPREFIX", os.path.join(os.path.dirname(os.path.abspath(WIN_BIN)),
                                                     "wineprefix"))
    # LONG: a run that outlasts a log-off's way through wine (a few seconds).
    sizes = {"SMALL": 2000, "BIG": 300000, "LONG": 1500000}
    for stem, records in sizes.items():
        subprocess.run([MAKE_FIXTURE, "--out", os.path.join(TABLES, stem + ".DB"), "--records",
                        str(records), "--seed", "3"], check=True)
    os.makedirs(UNICODE_FOLDER)
    for name in ("SMALL.DB", "SMALL.PX"):
        shutil.copy(os.path.join(TABLES, name), UNICODE_FOLDER)
    with open(os.path.join(WORK, "password"), "w") as f:
        f.write("geheim\n")
    subprocess.run([MAKE_FIXTURE, "--out", os.path.join(TABLES, "SECRET.DB"), "--records", "50",
                    "--password-file", os.path.join(WORK, "password")], check=True)

    # Every wine process of the test sees the display: a desktop that wine makes for one without
    # it would serve the window too, while their wine server lives on.
    server, display = start_server()
    os.environ["DISPLAY"] = display
    bind_letters(display, [windows_path(UNICODE_FOLDER)])
    program = None
    try:
        # The command line's exports, the reference.
        reference = os.path.join(WORK, "reference")
        os.makedirs(reference, exist_ok=True)
        started = time.monotonic()
        subprocess.run([RUNNER, os.path.join(WIN_BIN, "corvell-export.exe"),
                        windows_path(os.path.join(TABLES, "BIG.DB"))], cwd=reference, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cli_seconds = time.monotonic() - started
        subprocess.run([RUNNER, os.path.join(WIN_BIN, "corvell-export.exe"),
                        windows_path(os.path.join(TABLES, "SMALL.DB"))], cwd=reference, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        program, window = start_window(display)
        if not check(window, "no main window"):
            raise SystemExit("no main window")
        # Cancel: nothing starts.
        dialog = open_dialog(window)
        if check(dialog, "no Open dialog"):
            check(keys_to(dialog, "Escape") and gone(dialog), "Escape did not close the dialog")
        check(not any(n.endswith(".TXT") for n in os.listdir(TABLES)), "Cancel wrote a file")

        # A typed path and Return: the export, byte for byte the command line's.
        check(open_table(window, windows_path(os.path.join(TABLES, "SMALL.DB"))), "Open SMALL")
        check(poll(lambda: finished_export(TABLES, "SMALL"), 60), "SMALL.TXT not written")
        check(read_file(os.path.join(TABLES, "SMALL.TXT")) ==
              read_file(os.path.join(reference, "SMALL.TXT")),
              "SMALL.TXT differs from corvell-export.exe's")

        # A name typed with a trailing space or dot opens SMALL.DB and replaces SMALL.TXT, the
        # export named after the table file: no SMALL..TXT or SMALL.D.TXT beside a stale one.
        for typed in ("SMALL.DB ", "SMALL.DB."):
            with open(os.path.join(TABLES, "SMALL.TXT"), "wb") as f:
                f.write(b"stale\r\n")
            check(open_table(window, windows_path(os.path.join(TABLES, typed))), "Open %r" % typed)
            check(poll(lambda: read_file(os.path.join(TABLES, "SMALL.TXT")) ==
                       read_file(os.path.join(reference, "SMALL.TXT")), 60),
                  "SMALL.TXT not replaced after %r" % typed)
            others = [n for n in os.listdir(TABLES) if n.upper().startswith("SMALL") and
                      n.upper().endswith(".TXT") and n != "SMALL.TXT"]
            check(not others, "%r wrote %s" % (typed, others))

        # A table in a folder whose name the ANSI code page may not hold: the same export beside it.
        check(open_table(window, windows_path(os.path.join(UNICODE_FOLDER, "SMALL.DB"))),
              "Open SMALL in " + UNICODE_FOLDER)
        check(poll(lambda: finished_export(UNICODE_FOLDER, "SMALL"), 60),
              "SMALL.TXT not written in " + UNICODE_FOLDER)
        check(read_file(os.path.join(UNICODE_FOLDER, "SMALL.TXT")) ==
              read_file(os.path.join(reference, "SMALL.TXT")),
              "SMALL.TXT in " + UNICODE_FOLDER + " differs from corvell-export.exe's")

        # A table that does not exist: the error box, captioned with the program's title, names
        # the path as typed, also where the ANSI code page cannot write it.
        nowhere = windows_path(os.path.join(UNICODE_FOLDER, "NOWHERE.DB"))
        check(open_table(window, nowhere), "Open NOWHERE")
        box = window_named("corvell")
        if check(box, "no error box captioned \"corvell\""):
            expected = "Table does not exist.\r\nTable: " + nowhere + "."
            check(expected in box_texts(), "the error box says %r, not %r" % (box_texts(), expected))
            check(keys_to(box, "Return") and gone(box), "the error box did not close")

        # A protected table: the password dialog.
        check(open_table(window, windows_path(os.path.join(TABLES, "SECRET.DB"))), "Open SECRET")
        prompt = window_named("Enter password")
        if check(prompt, "no password dialog"):
            check(type_to(prompt, "geheim") and keys_to(prompt, "Return"), "password typed")
        check(poll(lambda: finished_export(TABLES, "SECRET"), 60), "SECRET.TXT not written")

        # The window's export time, from Return to the complete file.
        check(open_table(window, windows_path(os.path.join(TABLES, "BIG.DB"))), "Open BIG")
        started = time.monotonic()
        check(poll(lambda: finished_export(TABLES, "BIG"), 600, 0.02), "BIG.TXT not written")
        window_seconds = time.monotonic() - started
        os.remove(os.path.join(TABLES, "BIG.TXT"))

        # A long run again: the gauge's pictures, then Exit during the run.
        check(open_table(window, windows_path(os.path.join(TABLES, "BIG.DB"))), "Open BIG")
        check(poll(lambda: temp_files(TABLES, "BIG"), 30, 0.02), "the run was not seen")
        place = poll(lambda: find_gauge(window), 10, 0.05)
        bars = set()
        if check(place, "no gauge on the screen during the run"):
            for _ in range(40):
                bar, fault = gauge_bar(place)
                if fault is None and bar is not None:
                    check(any(bar == 218 * p // 100 for p in range(101)),
                          "bar width %d is no whole percentage of 218" % bar)
                    bars.add(bar)
                elif finished_export(TABLES, "BIG"):
                    break
                time.sleep(0.05)
            check(len([b for b in bars if 0 < b < 218]) >= 2,
                  "fewer than two pictures of the gauge mid-run: %s" % sorted(bars))
        # Alt+F, Return during the run: the greyed Open stays highlighted and Return chooses
        # nothing; the run goes on and the program with it.
        check(keys_to(window, "alt+f", "Return", "Escape", "Escape"), "Alt+F, Return during the run")
        time.sleep(1)
        check(program.poll() is None, "Alt+F, Return during the run ended the program")
        check(keys_to(window, "alt+f", "x"), "Alt+F, X during the run")
        code = program.wait(timeout=600)
        check(code == 0, "exit code %d" % code)
        check(read_file(os.path.join(TABLES, "BIG.TXT")) ==
              read_file(os.path.join(reference, "BIG.TXT")),
              "BIG.TXT (run finished after Exit) differs from corvell-export.exe's")

        # Log-off in the middle of a run: the program ends at once with exit code 0, its temporary
        # file goes, and the earlier export file stays as it was.
        with open(os.path.join(TABLES, "LONG.TXT"), "wb") as f:
            f.write(b"earlier export\r\n")
        program, window = start_window(display)
        if check(window, "no main window for the log-off"):
            check(open_table(window, windows_path(os.path.join(TABLES, "LONG.DB"))), "Open LONG")
            if check(poll(lambda: temp_files(TABLES, "LONG"), 30, 0.02), "the run was not seen"):
                subprocess.run(["wineboot", "--end-session"], check=False, timeout=120,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                code = program.wait(timeout=120)
                check(code == 0, "exit code %d after the log-off" % code)
                check(not temp_files(TABLES, "LONG"), "the temporary file stayed after the log-off")
                check(read_file(os.path.join(TABLES, "LONG.TXT")) == b"earlier export\r\n",
                      "the earlier export file changed")
        print("gauge bar widths seen: %s" % sorted(bars))
        print("BIG (%d records): window %.2f s (Return to the complete file), corvell-export.exe "
              "%.2f s (the whole process), ratio %.2f"
              % (sizes["BIG"], window_seconds, cli_seconds, window_seconds / cli_seconds))
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.wait(timeout=30)
        server.terminate()
        server.wait(timeout=10)
    if failures:
        raise SystemExit("%d failure(s)" % len(failures))
    print("window test passed")


if __name__ == "__main__":
    main()
