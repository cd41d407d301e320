#!/usr/bin/env python3
"""Runs vorn.exe under Wine on a private X server and checks what a user sees and keeps.

One session (an Xvfb display and a Wine prefix, both under the work directory) serves every
scenario: `setup` starts it, `cleanup` ends it, and each scenario starts vorn.exe in its own run
directory with a small guest, then looks at screenshots (kept beside the run as test output),
types with xdotool and checks the disk image the guest changed. `resources` needs no Wine: it
decompiles the resources of the .exe itself and compares them with what the program must carry.

Usage: win32_gui.py --work DIR --exe vorn.exe [--demo vorn.bin] SCENARIO
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import zipfile

TITLE = "6809 Vorn"
CLIENT_WIDTH, CLIENT_HEIGHT = 640, 312
SCREEN_COLS, SCREEN_ROWS = 80, 24

NORMAL = (0, 255, 0)
HIGHLIGHT = (255, 0, 255)
CURSOR = (255, 0, 0)
CELL_BACKGROUND = (4, 0, 0)
WINDOW_BACKGROUND = (0, 0, 0)

# After the banner the cursor stands behind "Version 1.33 - May 31st, 1996" on row 3.
BANNER_END = (3, 29)
# (row, length) of the banner lines whose text is fixed.
BANNER_LINES = [(1, len("Win95 Vorn emulation")), (3, len("Version 1.33 - May 31st, 1996"))]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- the test guest ---------------------------------------------------------------------------

DISK_NAME = "disk.dsk"
SECTORS_PER_TRACK = 10
DISK_TRACKS = 4
GUEST_SECTOR = bytes((i * 7 + 0x41) & 0xFF for i in range(256))

# Mounts disk.dsk on drive 0, writes GUEST_SECTOR to track 0 sector 1, then echoes every key.
# Hand-assembled so the window tests depend on nothing but the program under test.
GUEST_CODE = {
    0xCD00: [
        0x8E, 0xCE, 0x00,  # LDX #$CE00       the command line "disk.dsk 0"
        0xBF, 0xCC, 0x14,  # STX $CC14        pointer to the pending command line
        0xB6, 0xE0, 0x17,  # LDA $E017        mount
        0x8E, 0xCE, 0x1D,  # LDX #$CE1D       drive number at X+3 = $CE20
        0xB6, 0xE0, 0x14,  # LDA $E014        select drive 0
        0x86, 0x00,        # LDA #0           track
        0xC6, 0x01,        # LDB #1           sector
        0x8E, 0xCF, 0x00,  # LDX #$CF00       the sector's bytes
        0xB6, 0xE0, 0x11,  # LDA $E011        write sector
        0xB6, 0xE0, 0x04,  # loop: LDA $E004  console status
        0x85, 0x01,        # BITA #1
        0x27, 0xF9,        # BEQ loop
        0xB6, 0xE0, 0x05,  # LDA $E005        the key
        0xB7, 0xE0, 0x05,  # STA $E005        echoed
        0x20, 0xF1,        # BRA loop
    ],
    0xCE00: list(b"disk.dsk 0\r"),
    0xCE20: [0x00],
    0xCF00: list(GUEST_SECTOR),
    0xFFFE: [0xCD, 0x00],
}


# Opens the printer, prints "AB", a line feed and "C", then idles; LDB leaves A for the port.
PRINTER_GUEST_CODE = {
    0xCD00: [
        0xB6, 0xE0, 0x19,  # LDA $E019        open the printer
        0x86, 0x41,        # LDA #'A'
        0xF6, 0xE0, 0x1B,  # LDB $E01B        print A
        0x86, 0x42,        # LDA #'B'
        0xF6, 0xE0, 0x1B,  # LDB $E01B
        0x86, 0x0A,        # LDA #$0A
        0xF6, 0xE0, 0x1B,  # LDB $E01B
        0x86, 0x43,        # LDA #'C'
        0xF6, 0xE0, 0x1B,  # LDB $E01B
        0xB6, 0xE0, 0x04,  # idle: LDA $E004  polls the console, which also redraws the window
        0x20, 0xFB,        # BRA idle
    ],
    0xFFFE: [0xCD, 0x00],
}
PRINTED = b"AB\r\nC"

# Fills rows 0-22 with 79 W's each (the widest letter), waits for a key, then scrolls 24 blank
# lines in: every W must be gone from the window.
SCROLL_GUEST_CODE = {
    0xCD00: [
        0xC6, 0x18,        # LDB #24          rows
        0x86, 0x57,        # row: LDA #'W'
        0x8E, 0x00, 0x4F,  # LDX #79
        0xB7, 0xE0, 0x05,  # col: STA $E005
        0x30, 0x1F,        # LEAX -1,X
        0x26, 0xF9,        # BNE col
        0x86, 0x0D,        # LDA #$0D         CR LF
        0xB7, 0xE0, 0x05,  # STA $E005
        0x86, 0x0A,        # LDA #$0A
        0xB7, 0xE0, 0x05,  # STA $E005
        0x5A,              # DECB
        0x26, 0xE7,        # BNE row
        0xB6, 0xE0, 0x04,  # wait: LDA $E004  console status
        0x85, 0x01,        # BITA #1
        0x27, 0xF9,        # BEQ wait
        0xB6, 0xE0, 0x05,  # LDA $E005        take the key
        0xC6, 0x18,        # LDB #24
        0x86, 0x0A,        # feed: LDA #$0A
        0xB7, 0xE0, 0x05,  # STA $E005
        0x5A,              # DECB
        0x26, 0xF8,        # BNE feed
        0x86, 0x0D,        # LDA #$0D         a CR draws the window
        0xB7, 0xE0, 0x05,  # STA $E005
        0xB6, 0xE0, 0x04,  # idle: LDA $E004
        0x20, 0xFB,        # BRA idle
    ],
    0xFFFE: [0xCD, 0x00],
}


def test_guest_image(code=None):
    memory = bytearray(16384)
    for address, data in (code or GUEST_CODE).items():
        memory[address - 0xC000:address - 0xC000 + len(data)] = bytes(data)
    return b"VORNTEST" + bytes(memory)


def blank_disk():
    disk = bytearray(DISK_TRACKS * SECTORS_PER_TRACK * 256)
    disk[512 + 39] = SECTORS_PER_TRACK
    return bytes(disk)


# ---- the session: X server and Wine prefix ----------------------------------------------------

def find_wine():
    """Debian's wine64 launcher, which is not on PATH, and its wineserver."""
    listed = subprocess.run(["dpkg", "-L", "wine64"], capture_output=True, text=True).stdout.split()
    launchers = [p for p in listed if os.path.basename(p) == "wine64" and os.path.isfile(p)]
    check(launchers, "the wine64 launcher is not installed (Debian package wine64)")
    folder = os.path.dirname(launchers[0])
    servers = [os.path.join(folder, n) for n in ("wineserver", "wineserver64")
               if os.path.isfile(os.path.join(folder, n))]
    check(servers, "no wineserver beside " + launchers[0])
    return launchers[0], servers[0]


def wine_fonts():
    listed = subprocess.run(["dpkg", "-L", "fonts-wine"], capture_output=True, text=True).stdout.split()
    fonts = [p for p in listed if os.path.basename(os.path.dirname(p)) == "fonts" and os.path.isfile(p)]
    check(fonts, "Wine's fonts are not installed (Debian package fonts-wine)")
    return fonts


class Session:
    def __init__(self, work):
        self.work = os.path.abspath(work)
        self.state_file = os.path.join(self.work, "session.json")
        self.prefix = os.path.join(self.work, "wineprefix")
        self.wine, self.wineserver = find_wine()
        self.display = None
        self.xvfb_pid = None
        if os.path.exists(self.state_file):
            with open(self.state_file) as f:
                state = json.load(f)
            self.display, self.xvfb_pid = state["display"], state["xvfb_pid"]

    def env(self):
        env = dict(os.environ)
        env.update(DISPLAY=self.display or "", WINEPREFIX=self.prefix, WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
        return env

    def setup(self):
        os.makedirs(self.work, exist_ok=True)
        self.cleanup()
        log = open(os.path.join(self.work, "xvfb.log"), "w")
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log, start_new_session=True)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                check(chunk, "Xvfb did not start (see xvfb.log)")
                number += chunk
        self.display, self.xvfb_pid = ":" + number.decode().strip(), xvfb.pid
        with open(self.state_file, "w") as f:
            json.dump({"display": self.display, "xvfb_pid": self.xvfb_pid}, f)

        # A prefix made by an earlier run is kept: making one is the slow part.
        ready = os.path.join(self.prefix, "vorn-ready")
        if not os.path.exists(ready):
            shutil.rmtree(self.prefix, ignore_errors=True)
            with open(os.path.join(self.work, "wineboot.log"), "w") as log:
                subprocess.run([self.wine, "wineboot", "--init"], env=self.env(), stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log, timeout=240)
                # No window manager runs here: Wine draws frame, caption and menu itself.
                subprocess.run([self.wine, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                                "/d", "N", "/f"], env=self.env(), stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log, timeout=60)
            # The prefix registers Wine's own fonts (Courier among them) but holds no copy of them.
            fonts = os.path.join(self.prefix, "drive_c", "windows", "Fonts")
            os.makedirs(fonts, exist_ok=True)
            for path in wine_fonts():
                shutil.copy(path, fonts)
            subprocess.run([self.wineserver, "-w"], env=self.env(), timeout=60)
            open(ready, "w").close()
        print("session: display", self.display, "prefix", self.prefix)

    def cleanup(self):
        if os.path.isdir(self.prefix):
            subprocess.run([self.wineserver, "-k"], env=self.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        if self.xvfb_pid and self.is_our_xvfb():
            os.kill(self.xvfb_pid, signal.SIGTERM)
        if os.path.exists(self.state_file):
            os.remove(self.state_file)
        self.xvfb_pid = None

    def is_our_xvfb(self):
        # A state file left by an earlier boot of the machine may name someone else's process now.
        try:
            with open("/proc/%d/cmdline" % self.xvfb_pid, "rb") as f:
                return f.read().split(b"\0")[0].endswith(b"Xvfb")
        except OSError:
            return False

    def metrics(self, metrics_exe):
        """SM_CXFRAME, SM_CYFRAME, SM_CYCAPTION and SM_CYMENU as the program sees them."""
        out = subprocess.run([self.wine, metrics_exe], env=self.env(), capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=60).stdout.split()
        check(len(out) == 4, "metrics.exe printed %r" % out)
        return [int(v) for v in out]

    def xdotool(self, *args, ok_fail=False):
        result = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True, timeout=30)
        if result.returncode != 0 and not ok_fail:
            raise Failure("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout.strip()


# ---- screenshots ------------------------------------------------------------------------------

class Shot:
    """One screenshot of a window as rows of (r, g, b)."""

    def __init__(self, session, window, path):
        subprocess.run(["import", "-window", window, path], env=session.env(), check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                              check=True, timeout=30).stdout
        fields = data.split(maxsplit=4)
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = fields[4]
        self.path = path

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def run_length(self, x, y, dx, dy, colours):
        n = 0
        while 0 <= x < self.width and 0 <= y < self.height and self.at(x, y) in colours:
            n += 1
            x += dx
            y += dy
        return n


class Terminal:
    """Where the client area and the cells of the terminal are in a screenshot of the window."""

    def __init__(self, shot):
        self.shot = shot
        origin = next(((x, y) for y in range(shot.height) for x in range(shot.width)
                       if shot.at(x, y) == CELL_BACKGROUND), None)
        check(origin, "no cell of RGB(4,0,0) in the window (%s)" % shot.path)
        self.left, self.top = origin
        dark = {CELL_BACKGROUND, WINDOW_BACKGROUND}
        # Row 0 is blank after the banner, so the top line of the client shows only backgrounds.
        self.client_width = shot.run_length(self.left, self.top, 1, 0, dark)
        self.cells_width = shot.run_length(self.left, self.top, 1, 0, {CELL_BACKGROUND})
        right = self.left + self.cells_width - 1  # column 79 is blank too
        self.cells_height = shot.run_length(right, self.top, 0, 1, {CELL_BACKGROUND})
        self.client_height = shot.run_length(self.left + self.client_width - 1, self.top, 0, 1, dark)
        check(self.cells_width % SCREEN_COLS == 0 and self.cells_height % SCREEN_ROWS == 0,
              "the cell area %dx%d is not 80 x 24 cells" % (self.cells_width, self.cells_height))
        self.char_width = self.cells_width // SCREEN_COLS
        self.line_height = self.cells_height // SCREEN_ROWS

    def cell_colours(self, row, col):
        colours = set()
        for y in range(self.line_height):
            for x in range(self.char_width):
                colours.add(self.shot.at(self.left + col * self.char_width + x, self.top + row * self.line_height + y))
        return colours

    def columns_with(self, row, colour):
        return [c for c in range(SCREEN_COLS) if colour in self.cell_colours(row, c)]

    def cursor(self):
        cells = [(r, c) for r in range(SCREEN_ROWS) for c in range(SCREEN_COLS) if CURSOR in self.cell_colours(r, c)]
        check(len(cells) == 1, "red cursor cells: %s" % cells)
        return cells[0]

    def rows_with(self, colour):
        return [r for r in range(SCREEN_ROWS) if any(colour in self.cell_colours(r, c) for c in range(SCREEN_COLS))]


# ---- running the program ----------------------------------------------------------------------

class Run:
    """vorn.exe started in a run directory of its own with the guest given, or (folder) in a
    folder that already holds the program and everything it needs."""
    def __init__(self, session, exe, name, image, files=(), wait=True, folder=None):
        self.session = session
        if folder:
            self.dir = folder
            self.disk = os.path.join(folder, "demo.dsk")
        else:
            self.dir = os.path.join(session.work, "runs", name)
            shutil.rmtree(self.dir, ignore_errors=True)
            os.makedirs(self.dir)
            shutil.copy(exe, os.path.join(self.dir, "vorn.exe"))
            with open(os.path.join(self.dir, "vorn.bin"), "wb") as f:
                f.write(image)
            for path in files:
                shutil.copy(path, self.dir)
            self.disk = os.path.join(self.dir, DISK_NAME)
            with open(self.disk, "wb") as f:
                f.write(blank_disk())
        self.shots = 0
        self.log = open(os.path.join(self.dir, "wine.log"), "w")
        self.process = subprocess.Popen([session.wine, "vorn.exe"], cwd=self.dir, env=session.env(),
                                        stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        self.window = self.wait_for_window("^%s$" % TITLE) if wait else None

    def wait_for_window(self, title_pattern, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            found = self.session.xdotool("search", "--onlyvisible", "--name", title_pattern, ok_fail=True).split()
            if found:
                return found[0]
            check(self.process.poll() is None, "vorn.exe ended before its window %s showed" % title_pattern)
            time.sleep(0.3)
        raise Failure("no window named %s after %d s" % (title_pattern, timeout))

    def window_gone(self, title_pattern, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            if not self.session.xdotool("search", "--onlyvisible", "--name", title_pattern, ok_fail=True):
                return True
            time.sleep(0.3)
        return False

    def shot(self, label, window=None):
        self.shots += 1
        return Shot(self.session, window or self.window,
                    os.path.join(self.dir, "%02d-%s.png" % (self.shots, label)))

    def wait_for_screen(self, label, condition, timeout=45):
        """Screenshots until condition(Terminal) returns None; else fails with its last complaint."""
        end = time.time() + timeout
        complaint = "no screenshot"
        while time.time() < end:
            try:
                terminal = Terminal(self.shot(label))
                complaint = condition(terminal)
                if complaint is None:
                    return terminal
            except Failure as e:
                complaint = str(e)
            time.sleep(0.5)
        raise Failure(complaint)

    def keys(self, *keys):
        self.session.xdotool("windowfocus", "--sync", self.window, ok_fail=True)
        for key in keys:
            self.session.xdotool("key", "--delay", "80", key)
            time.sleep(0.4)

    def type(self, text):
        self.session.xdotool("windowfocus", "--sync", self.window, ok_fail=True)
        self.session.xdotool("type", "--delay", "120", text)

    def wait_exit(self, timeout=30):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("vorn.exe still running %d s after it was told to end" % timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def disk_sector(self):
        with open(self.disk, "rb") as f:
            return f.read(256)


def banner_shown(t):
    """None when the screen is just the banner with the cursor behind it, else what is wrong."""
    magenta = t.rows_with(HIGHLIGHT)
    if magenta != [1, 2, 3]:
        return "magenta text on rows %s, not on rows 1-3 alone" % magenta
    for row, length in BANNER_LINES:
        columns = t.columns_with(row, HIGHLIGHT)
        if columns[0] != 0 or columns[-1] != length - 1:
            return "banner row %d spans columns %d-%d, not 0-%d" % (row, columns[0], columns[-1], length - 1)
    green = t.rows_with(NORMAL)
    if green:
        return "green text on rows %s: the boot's start message is still there" % green
    if t.cell_colours(*BANNER_END) != {CURSOR}:
        return "cell %s is %s, not a solid red cursor" % (BANNER_END, t.cell_colours(*BANNER_END))
    return None


# ---- scenarios --------------------------------------------------------------------------------

def scenario_window(session, args):
    run = Run(session, args.exe, "window", test_guest_image())
    try:
        check(session.xdotool("getwindowname", run.window) == TITLE, "window title is not " + TITLE)
        t = run.wait_for_screen("banner", banner_shown)
        shot = t.shot
        frame_x, frame_y, caption, menu = session.metrics(args.metrics)
        wanted = (CLIENT_WIDTH + 2 * frame_x, CLIENT_HEIGHT + 2 * frame_y + caption + menu)
        check((shot.width, shot.height) == wanted, "window %dx%d, not %dx%d (640 x 312 plus frame %d, %d, "
              "caption %d and menu %d)" % (shot.width, shot.height, *wanted, frame_x, frame_y, caption, menu))
        # The fixed frame drawn is the narrower dialog frame, so the client area comes out a little
        # larger than 640 x 312; the terminal must fit in it, starting at its top-left corner.
        frame_left = t.left
        frame_right = shot.width - t.left - t.client_width
        frame_bottom = shot.height - t.top - t.client_height
        check(t.client_width >= CLIENT_WIDTH and t.client_height >= CLIENT_HEIGHT,
              "client area %dx%d is smaller than 640x312" % (t.client_width, t.client_height))
        check(frame_left > 0 and frame_left == frame_right and frame_bottom == frame_left,
              "frame left %d, right %d, bottom %d" % (frame_left, frame_right, frame_bottom))
        check(t.top == frame_left + caption + menu, "caption and menu above the client area take %d pixels, "
              "not %d" % (t.top - frame_left, caption + menu))
        # Blank cells are RGB(4,0,0); the client area they leave uncovered is the black window.
        check(shot.at(t.left, t.top) == CELL_BACKGROUND, "blank cells are not RGB(4,0,0)")
        margins = [(t.left + t.cells_width, t.top), (t.left, t.top + t.cells_height)]
        inside = [(x, y) for x, y in margins if x < t.left + t.client_width and y < t.top + t.client_height]
        check(inside, "the cells cover the client area: no black window to compare them with")
        for x, y in inside:
            check(shot.at(x, y) == WINDOW_BACKGROUND, "client outside the cells is %s, not black" % (shot.at(x, y),))
        print("client %dx%d at (%d,%d) in a %dx%d window; cell %dx%d" % (
            t.client_width, t.client_height, t.left, t.top, shot.width, shot.height, t.char_width, t.line_height))
    finally:
        run.stop()


def scenario_echo(session, args):
    run = Run(session, args.exe, "echo", test_guest_image())
    try:
        run.wait_for_screen("banner", banner_shown)
        typed = "hello42"
        run.type(typed)
        row, start = BANNER_END

        def echoed(t):
            columns = t.columns_with(row, NORMAL)
            wanted = list(range(start, start + len(typed)))
            if columns != wanted:
                return "green echo in columns %s of row %d, not %s" % (columns, row, wanted)
            if t.cell_colours(row, start + len(typed)) != {CURSOR}:
                return "the cursor did not follow the echo"
            return None
        run.wait_for_screen("echo", echoed)
    finally:
        run.stop()


def end_by(keys, label):
    def scenario(session, args):
        run = Run(session, args.exe, label, test_guest_image())
        try:
            run.wait_for_screen("banner", banner_shown)
            check(run.disk_sector() == bytes(256), "the disk image changed before the program ended")
            run.keys(*keys)
            run.wait_exit()
            # Every normal end is a success to a script (it used to be the last message's wParam).
            check(run.process.returncode == 0, "exit code %d, not 0" % run.process.returncode)
        finally:
            run.stop()
        return run
    return scenario


def scenario_exit(session, args):
    run = end_by(["alt+f", "x"], "exit")(session, args)
    check(run.disk_sector() == GUEST_SECTOR, "menu Exit did not write the changed disk image back")


def scenario_abort(session, args):
    run = end_by(["alt+f", "a"], "abort")(session, args)
    check(run.disk_sector() == bytes(256), "menu Abort wrote the disk image back")


def scenario_close(session, args):
    run = end_by(["alt+F4"], "close")(session, args)
    check(run.disk_sector() == GUEST_SECTOR, "closing the window did not write the changed disk image back")


def scenario_about(session, args):
    run = Run(session, args.exe, "about", test_guest_image())
    try:
        run.wait_for_screen("banner", banner_shown)
        run.keys("alt+h", "a")
        box = run.wait_for_window("^About\\.\\.\\.$", timeout=15)
        shot = run.shot("about", box)
        colours = {shot.at(x, y) for y in range(shot.height) for x in range(shot.width)}
        check(HIGHLIGHT in colours and CURSOR in colours, "the About box shows no icon 102")
        session.xdotool("windowfocus", "--sync", box, ok_fail=True)
        session.xdotool("key", "Escape")
        check(run.window_gone("^About\\.\\.\\.$"), "Escape did not close the About box")
        check(run.process.poll() is None, "closing the About box ended the program")
        # Drawn again at once: nothing the guest does would redraw the screen later.
        time.sleep(0.5)
        complaint = banner_shown(Terminal(run.shot("after-about")))
        check(complaint is None, "right after the About box closed: %s" % complaint)
        run.keys("alt+F4")
        run.wait_exit()
    finally:
        run.stop()


def scenario_demo(session, args):
    run = demo_run(session, args, "demo")
    try:
        def prompt_shown(t):
            if t.rows_with(HIGHLIGHT) != [1, 2, 3]:
                return "the banner is not on rows 1-3"
            if not any(r >= 3 for r in t.rows_with(NORMAL)):
                return "the demo guest printed nothing after the banner"
            return None
        t = run.wait_for_screen("prompt", prompt_shown)
        # Let the start-up output settle, then ask the guest to echo a word back.
        time.sleep(1)
        t = run.wait_for_screen("prompt", prompt_shown)
        row, col = t.cursor()
        run.type("echo vorn\n")

        def answered(t):
            if t.cursor() != (row + 2, col):
                return "cursor at %s, not at the next prompt %s" % (t.cursor(), (row + 2, col))
            if t.columns_with(row + 1, NORMAL) != [0, 1, 2, 3]:
                return "the guest's answer on row %d is not the four letters typed" % (row + 1)
            return None
        run.wait_for_screen("answer", answered)
        run.keys("alt+F4")
        run.wait_exit()
    finally:
        run.stop()


def scenario_check_marks(session, args):
    # The Execute popup over the client area, with Suspend checked, unchecked, then checked again.
    run = Run(session, args.exe, "check-marks", test_guest_image())
    try:
        t = run.wait_for_screen("banner", banner_shown)
        geometry = session.xdotool("getwindowgeometry", run.window)
        x0, y0 = [int(v) for v in geometry.split("Position:")[1].split()[0].split(",")]
        # The popup opens just below the menu bar, over the left of the terminal.
        area = [(x, y) for y in range(y0 + t.top, y0 + t.top + 6 * t.line_height)
                for x in range(x0, x0 + t.client_width // 2)]
        closed = run.shot("menu-closed", "root")

        def popup_left_edge(label):
            run.keys("alt+e")
            shot = run.shot(label, "root")
            run.keys("Escape", "Escape")
            changed = [(x, y) for x, y in area if shot.at(x, y) != closed.at(x, y)]
            check(changed, "the Execute menu did not open (%s)" % shot.path)
            left, top = min(x for x, _ in changed), min(y for _, y in changed)
            bottom = max(y for _, y in changed)
            # The check mark stands in the first columns of the item, left of its text.
            return [shot.at(x, y) for y in range(top, bottom + 1) for x in range(left, left + 14)]

        checked = popup_left_edge("suspend-checked")
        run.keys("alt+e", "s")
        unchecked = popup_left_edge("suspend-unchecked")
        run.keys("alt+e", "s")
        checked_again = popup_left_edge("suspend-checked-again")
        check(unchecked != checked, "choosing Suspend did not remove its check mark")
        check(checked_again == checked, "choosing Suspend again did not restore its check mark")
        check(run.process.poll() is None, "the program ended while its menu was used")
    finally:
        run.stop()


def scenario_printer(session, args):
    # The printer device of the prefix is a file of the run, so what reaches "LPT1:" can be read.
    run_dir = os.path.join(session.work, "runs", "printer")
    printed = os.path.join(session.work, "printer.out")
    open(printed, "wb").close()
    device = os.path.join(session.prefix, "dosdevices", "lpt1")
    if os.path.lexists(device):
        os.remove(device)
    os.symlink(printed, device)
    try:
        run = Run(session, args.exe, "printer", test_guest_image(PRINTER_GUEST_CODE))
        try:
            run.wait_for_screen("banner", banner_shown)
            run.keys("alt+F4")
            run.wait_exit()
        finally:
            run.stop()
    finally:
        os.remove(device)
    with open(printed, "rb") as f:
        got = f.read()
    shutil.move(printed, os.path.join(run_dir, "printer.out"))
    check(got == PRINTED, "the printer received %r, not %r" % (got, PRINTED))


def scenario_short_image(session, args):
    # A guest image shorter than header and 16 KiB: failure message, banner, and the program ends.
    run = Run(session, args.exe, "short-image", test_guest_image()[:16391], wait=False)
    try:
        run.wait_exit()
        check(run.process.returncode == 1, "exit code %d after a failed boot, not 1" % run.process.returncode)
    finally:
        run.stop()
    check(run.disk_sector() == bytes(256), "the disk image changed without a guest")


class WithoutCourier:
    """A prefix as a user's Wine has it, with no "Courier" of its own: the font mapper then
    substitutes a face for it, which must be a fixed-pitch one."""

    def __init__(self, session):
        self.fonts = os.path.join(session.prefix, "drive_c", "windows", "Fonts")
        self.aside = os.path.join(session.work, "fonts-set-aside")

    def __enter__(self):
        os.makedirs(self.aside, exist_ok=True)
        for name in os.listdir(self.fonts):
            if name.lower().startswith("cou"):
                shutil.move(os.path.join(self.fonts, name), self.aside)
        return self

    def __exit__(self, *exc):
        for name in os.listdir(self.aside):
            shutil.move(os.path.join(self.aside, name), self.fonts)


def demo_run(session, args, label):
    """The demo guest, with its own directory's disk and the startup.txt that types HELP."""
    check(args.demo and os.path.isfile(args.demo), "the demo guest %s has not been built" % args.demo)
    with open(args.demo, "rb") as f:
        image = f.read()
    folder = os.path.dirname(args.demo)
    files = [os.path.join(folder, n) for n in os.listdir(folder) if n != "vorn.bin"]
    return Run(session, args.exe, label, image, [f for f in files if os.path.isfile(f)])


# The HELP table of the demo: its columns start in these columns of the screen.
HELP_COLUMNS = [18, 40, 58]


def scenario_help_columns(session, args):
    # The glyphs of a column start on the same x in every row: a cell left of a column is empty and
    # the column's own cell is not, which a proportional font breaks from the first row on.
    with WithoutCourier(session):
        run = demo_run(session, args, "help-columns")
        try:
            def columns_line_up(t):
                def empty(row, col):
                    return t.cell_colours(row, col) <= {CELL_BACKGROUND, WINDOW_BACKGROUND}
                lined_up = [r for r in range(SCREEN_ROWS)
                            if all(empty(r, c - 1) and not empty(r, c) for c in HELP_COLUMNS)]
                if len(lined_up) < 8:
                    return "only rows %s have words starting in columns %s" % (lined_up, HELP_COLUMNS)
                return None
            run.wait_for_screen("help", columns_line_up)
            # The guest's own exit (its control words) is a normal end too.
            run.type("exit\n")
            run.wait_exit()
            check(run.process.returncode == 0, "exit code %d after the guest's exit, not 0" % run.process.returncode)
        finally:
            run.stop()


def scenario_scroll(session, args):
    # Rows of W's scrolled away leave no pixel behind, also where a substitute font draws.
    with WithoutCourier(session):
        run = Run(session, args.exe, "scroll", test_guest_image(SCROLL_GUEST_CODE))
        try:
            def filled():
                shot = run.shot("filled")
                return sum(shot.at(x, y) == NORMAL for y in range(shot.height) for x in range(shot.width))

            end = time.time() + 45
            while filled() < 1000:
                check(time.time() < end, "the rows of W's never showed")
                time.sleep(0.5)
            run.keys("space")

            def blank(t):
                # Anything green in the client area, the glyphs' softened edges included.
                left = [(x, y) for y in range(t.top, t.top + t.client_height)
                        for x in range(t.left, t.left + t.client_width)
                        if t.shot.at(x, y)[1] > 96 and t.shot.at(x, y)[0] < 128]
                if left:
                    return "%d green pixels of the earlier screen remain, e.g. at %s" % (len(left), left[:3])
                if t.cursor() != (SCREEN_ROWS - 1, 0):
                    return "cursor at %s, not at the start of the last row" % (t.cursor(),)
                return None
            run.wait_for_screen("scrolled", blank)
            run.keys("alt+F4")
            run.wait_exit()
        finally:
            run.stop()


# ---- resources, read back from the .exe -------------------------------------------------------

EXPECTED_RESOURCES = [
    ("menu 101", """101 MENU
BEGIN
  POPUP "&File"
  BEGIN
    MENUITEM "&Reset", 40003
    MENUITEM SEPARATOR
    MENUITEM "&Flush", 40007
    MENUITEM SEPARATOR
    MENUITEM "&Abort", 40002
    MENUITEM "E&xit", 40001
  END
  POPUP "&Execute"
  BEGIN
    MENUITEM "&Suspend", 40008, CHECKED
  END
  POPUP "&Modes"
  BEGIN
    MENUITEM "&CapSwitch", 40011, CHECKED
    MENUITEM "&Autodate", 40012, CHECKED
  END
  POPUP "&Help"
  BEGIN
    MENUITEM "&About...", 40009
  END
END"""),
    # WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTERMOUSE
    ("dialog 104 frame", """104 DIALOG 0, 0, 144, 109
STYLE 0x80c810c0
CAPTION "About..."
FONT 8, "MS Sans Serif"
BEGIN
  CONTROL "OK", 1, "BUTTON", 0x50010001, 46, 82, 50, 14
  CONTROL "Win95 Vorn Emulator", 65535, "STATIC", 0x50021001, 36, 13, 75, 10
"""),
    ("dialog 104 version text", 'CONTROL "release revisions go here", 1000, "STATIC", 0x50020001, 14, 71, 116, 10\n'),
    ("dialog 104 icon", 'CONTROL 102, 65535, "STATIC", 0x50000003, 61, 25, 18, 20\n'),
    ("icon 102", """102 14 /* RT_GROUP_ICON */
BEGIN
   0, 1, 4,	 /* Has 4 elements.  */
    /* "width height colors pad", planes, bits, bytes, index.  */
    "\\040\\040\\020\\000", 1, 4,"""),
    ("icon 102, 16 x 16 in 16 colours", '"\\020\\020\\020\\000", 1, 4,'),
    ("icon 102, 48 x 48 in 256 colours", '"\\060\\060\\000\\000", 1, 8,'),
    ("icon 102, 32 x 32 in 256 colours", '"\\040\\040\\000\\000", 1, 8,'),
    ("version numbers", """ FILEVERSION 1, 0, 3, 0
 PRODUCTVERSION 1, 0, 3, 0
"""),
    ("version for Win32 applications", " FILEOS 0x4\n FILETYPE 0x1\n"),
    ("U.S. English Unicode strings", 'BLOCK "040904b0"'),
    ("FileDescription", 'VALUE "FileDescription", "vorn"\n'),
    ("InternalName", 'VALUE "InternalName", "vorn"\n'),
    ("OriginalFilename", 'VALUE "OriginalFilename", "vorn.exe"\n'),
    ("FileVersion text", 'VALUE "FileVersion", "1, 0, 3, 0"\n'),
    ("ProductVersion text", 'VALUE "ProductVersion", "1, 0, 3, 0"\n'),
    ("translation", 'VALUE "Translation", 0x409, 1200\n'),
]

# The About box's two credit lines are free text; their places and styles are not.
CREDIT_CONTROLS = [', 65535, "STATIC", 0x50020001, 12, 46, 118, 10\n', ', 65535, "STATIC", 0x50020001, 12, 57, 119, 8\n']


def scenario_resources(session_unused, args):
    exe = args.exe
    windres = shutil.which("x86_64-w64-mingw32-windres")
    check(windres, "x86_64-w64-mingw32-windres is not installed")
    rc = subprocess.run([windres, "-i", exe, "-O", "rc"], capture_output=True, text=True, check=True).stdout
    missing = [name for name, text in EXPECTED_RESOURCES if text not in rc]
    missing += ["credit line control" for text in CREDIT_CONTROLS if text not in rc]
    check(not missing, "vorn.exe lacks or differs in: " + ", ".join(missing))
    controls = rc[rc.index("104 DIALOG"):].split("END")[0].count("CONTROL")
    check(controls == 6, "dialog 104 has %d controls, not six" % controls)
    # Statically linked: the program must not need the compiler's runtime DLLs.
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True).stdout
    needed = sorted({line.split()[-1].lower() for line in dump.splitlines() if "DLL Name:" in line})
    foreign = [d for d in needed if d.startswith(("libgcc", "libstdc++", "libwinpthread"))]
    check(not foreign, "vorn.exe needs " + ", ".join(foreign))
    print("imports:", ", ".join(needed))


SCENARIOS = {
    "window": scenario_window,
    "echo": scenario_echo,
    "exit": scenario_exit,
    "abort": scenario_abort,
    "close": scenario_close,
    "about": scenario_about,
    "demo": scenario_demo,
    "printer": scenario_printer,
    "check_marks": scenario_check_marks,
    "short_image": scenario_short_image,
    "help_columns": scenario_help_columns,
    "scroll": scenario_scroll,
    "resources": scenario_resources,
}


def scenario_zip(session, args):
    """The Windows zip unpacked and vorn.exe started where it lies: the demo guest runs, a FILL
    of its disk is written back to the unpacked demo.dsk at Exit."""
    check(args.zip and os.path.isfile(args.zip), "the Windows zip %s has not been built" % args.zip)
    unpacked = os.path.join(session.work, "runs", "zip")
    shutil.rmtree(unpacked, ignore_errors=True)
    with zipfile.ZipFile(args.zip) as z:
        z.extractall(unpacked)
        names = z.namelist()
    folder = os.path.join(unpacked, names[0].split("/")[0])
    for name in ["vorn.exe", "vorn.bin", "startup.txt", "demo.dsk", "README.txt"]:
        check(os.path.isfile(os.path.join(folder, name)), "the zip holds no %s" % name)
    run = Run(session, None, "zip", None, folder=folder)
    try:
        def prompt_shown(t):
            if not any(r > 3 for r in t.rows_with(NORMAL)):
                return "the demo guest printed nothing after the banner"
            return None
        run.wait_for_screen("prompt", prompt_shown)
        time.sleep(1)
        # The program keeps one key at a time, as the original did: on a busy machine keys typed
        # faster than the guest reads them would overwrite each other, so they go in slowly.
        for line in ["mount demo.dsk 1\n", "fill 1 2 5 aa\n", "exit\n"]:
            run.session.xdotool("windowfocus", "--sync", run.window, ok_fail=True)
            run.session.xdotool("type", "--delay", "300", line)
            time.sleep(1)
        run.wait_exit(60)
        with open(run.disk, "rb") as f:
            f.seek(((2 * 10) + 5 - 1) * 256)
            check(f.read(256) == b"\xaa" * 256, "the FILL did not reach the unpacked demo.dsk")
    finally:
        run.stop()


SCENARIOS["zip"] = scenario_zip


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--exe")
    parser.add_argument("--demo")
    parser.add_argument("--zip", help="the Windows zip, for the zip scenario")
    parser.add_argument("--metrics", help="metrics.exe, which prints the frame, caption and menu sizes")
    parser.add_argument("scenario", choices=["setup", "cleanup", *SCENARIOS])
    args = parser.parse_args()
    try:
        if args.scenario == "resources":
            scenario_resources(None, args)
        else:
            session = Session(args.work)
            if args.scenario == "setup":
                session.setup()
            elif args.scenario == "cleanup":
                session.cleanup()
            else:
                check(session.display, "no X session: the setup test did not run")
                args.exe = os.path.abspath(args.exe)
                SCENARIOS[args.scenario](session, args)
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        return 1
    print("ok:", args.scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
