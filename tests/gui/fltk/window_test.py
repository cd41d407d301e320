#!/usr/bin/env python3
"""Window tests of vorn-fltk: each test starts its own Xvfb, runs the program in a fresh directory
with a guest image and a disk image, drives it with xdotool and reads the screen with ImageMagick's
import. Screenshots of the moments that matter are kept in --shots.

Usage: window_test.py --program VORN_FLTK --guest ECHO.BIN [--demo DEMO_DIR] --shots DIR [TEST...]
"""
import argparse
import ctypes
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

# The layout the window is built for.
MENU_HEIGHT = 25
STATUS_HEIGHT = 20
CELL_W, CELL_H = 8, 13
COLS, ROWS = 80, 24
WINDOW_W, WINDOW_H = COLS * CELL_W + 2, MENU_HEIGHT + ROWS * CELL_H + 2 + STATUS_HEIGHT

BLACK = (0, 0, 0)
CELL_BG = (4, 0, 0)
GREEN = (0, 255, 0)
MAGENTA = (255, 0, 255)
RED = (255, 0, 0)
SELECTED = (200, 200, 200)

SCREEN_SIZE = (1280, 1024)  # each test's Xvfb screen
DISK_SIZE = 4096
SECTOR_MARK = b"WRITTEN BY THE GUEST"


def is_ink(pixel, colour):
    """True when pixel lies between the cell background and colour, at least a fifth of the way."""
    span = [c - b for c, b in zip(colour, CELL_BG)]
    strongest = max(range(3), key=lambda i: abs(span[i]))
    t = (pixel[strongest] - CELL_BG[strongest]) / span[strongest]
    return t >= 0.2 and all(abs(p - (b + t * d)) <= 6 for p, b, d in zip(pixel, CELL_BG, span))


class Image:
    """A screenshot as rows of RGB triples, read from the PPM that ImageMagick writes."""

    def __init__(self, ppm):
        fields = []
        pos = 0
        while len(fields) < 4:  # magic, width, height, maxval; comments never appear here
            while ppm[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = ppm[pos + 1:]
        self.layout(CELL_W, CELL_H, 0, MENU_HEIGHT)

    def layout(self, cell_w, cell_h, left, top):
        """Where the cells are: their size and the top left corner of cell (0, 0)."""
        self.cell_w, self.cell_h, self.left, self.top = cell_w, cell_h, left, top
        return self

    def without(self, x, y, w, h):
        """The same picture with a rectangle blacked out (a part that is allowed to change)."""
        data = bytearray(self.data)
        for row in range(max(0, y), min(self.height, y + h)):
            start = (row * self.width + max(0, x)) * 3
            end = (row * self.width + min(self.width, x + w)) * 3
            data[start:end] = bytes(end - start)
        copy = Image.__new__(Image)
        copy.__dict__.update(self.__dict__)
        copy.data = bytes(data)
        return copy

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def region(self, x, y, w, h):
        return [self.pixel(x + i, y + j) for j in range(h) for i in range(w)]

    def cell(self, row, col):
        return self.region(self.left + col * self.cell_w, self.top + row * self.cell_h,
                           self.cell_w, self.cell_h)

    def row_pixels(self, row):
        return self.region(self.left, self.top + row * self.cell_h, COLS * self.cell_w, self.cell_h)

    def status_bar(self):
        return self.region(0, self.height - STATUS_HEIGHT, self.width, STATUS_HEIGHT)

    def columns_with(self, row, colour):
        """The terminal columns of `row` whose cell shows text in `colour`: its own pixels or the
        blends of it with the cell background that the font's smoothing makes."""
        return sorted({col for col in range(COLS) if any(is_ink(p, colour) for p in self.cell(row, col))})

    def cursor(self):
        """(row, col) of the cursor: the cell of red and the dark letter only, mostly red."""
        for row in range(ROWS):
            for col in range(COLS):
                if self.pixel(self.left + col * self.cell_w, self.top + row * self.cell_h) != RED:
                    continue
                cell = self.cell(row, col)
                if cell.count(RED) * 3 > len(cell) and all(g <= 6 and b <= 6 for _, g, b in cell):
                    return (row, col)
        return None


def above_status(image):
    """The bytes of a window's screenshot above its status bar."""
    return image.data[:(image.height - STATUS_HEIGHT) * image.width * 3]


def shows_magenta(image):
    """Whether highlighted text shows anywhere (the banner), whatever the size of the cells."""
    at = image.data.find(bytes(MAGENTA))
    while at >= 0 and at % 3:
        at = image.data.find(bytes(MAGENTA), at + 1)
    return at >= 0


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def start_xvfb():
    """A new Xvfb and its display name, once it takes connections. The number is drawn at random
    from far above the low ones that -displayfd hands out: a server that is just shutting down
    can still unlink the socket of the next one to take its number."""
    for _ in range(50):
        number = random.randrange(200, 30000)
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_SIZE[0]}x{SCREEN_SIZE[1]}x24",
             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            ready = f.readline().strip()
        if ready:
            return xvfb, f":{ready}"
        xvfb.wait()  # the number was taken
    raise AssertionError("no Xvfb display could be started")


class Session:
    """Xvfb, the program in its own directory, and the ways a user reaches it."""

    def __init__(self, test_name, guest, image=None, options=(), program=None, home=None,
                 banner=None, fullscreen=False):
        """guest: a guest image file, or a directory to run in (the demo); image: the bytes of a
        vorn.bin to use instead, for a start that is not expected to show the banner; options:
        the command line; program: another one than vorn-fltk (vorn, which starts it); home: the
        user's home (where the window keeps its size) of an earlier session, else a new one;
        banner: what shows the banner is drawn (magenta text); fullscreen: the window starts
        fullscreen, as the preferences may say."""
        self.name = test_name
        self.dir = tempfile.mkdtemp(prefix="vorn-fltk-")
        self.home = home or tempfile.mkdtemp(prefix="vorn-fltk-home-")
        if os.path.isdir(guest):
            for name in os.listdir(guest):
                shutil.copy(os.path.join(guest, name), self.dir)
        else:
            shutil.copy(guest, os.path.join(self.dir, "vorn.bin"))
            with open(self.disk_path, "wb") as f:
                f.write(bytes(DISK_SIZE))
        if image is not None:
            with open(os.path.join(self.dir, "vorn.bin"), "wb") as f:
                f.write(image)
        # FLTK's own file chooser, the same on every machine: the desktop's (GTK) needs a window
        # manager to take the keyboard.
        fltk_options = os.path.join(self.home, ".fltk", "fltk.org")
        os.makedirs(fltk_options, exist_ok=True)
        with open(os.path.join(fltk_options, "fltk.prefs"), "w") as f:
            f.write("; FLTK preferences file format 1.0\n; vendor: fltk.org\n; application: fltk\n\n"
                    "[.]\n\n[./options]\n\nFNFCUsesGTK:0\n")
        self.xvfb, self.display = start_xvfb()
        self.env = dict(os.environ, DISPLAY=self.display, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_STATE_HOME=os.path.join(self.home, ".local", "state"))
        try:
            self.program = subprocess.Popen([program or ARGS.program, *options], cwd=self.dir, env=self.env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        except BaseException:  # a program that cannot start leaves no Xvfb behind
            self.xvfb.terminate()
            self.xvfb.wait()
            raise
        if image is not None:
            return
        try:
            if fullscreen:
                deadline = time.time() + 10
                while not self.window_of_size(SCREEN_SIZE):
                    if time.time() > deadline:
                        raise AssertionError("the window did not fill the screen")
                    time.sleep(0.05)
            else:
                self.window = self.find_window("^6809 Vorn$")
            run("xdotool", "windowfocus", "--sync", self.window, env=self.env)
            # The banner is the first thing drawn; from then on the guest is running.
            self.wait_for(banner or shows_magenta, "the banner")
        except BaseException:
            self.close()
            raise

    @property
    def disk_path(self):
        return os.path.join(self.dir, "disk.img")

    def close(self, keep_home=False):
        if self.program.poll() is None:
            self.program.kill()
        self.program.wait()
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
        if not keep_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def xdotool(self, *words):
        return run("xdotool", *words, env=self.env)

    def find_window(self, name, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = subprocess.run(["xdotool", "search", "--name", name], env=self.env,
                                   capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
            if self.program.poll() is not None:
                raise AssertionError(f"vorn-fltk ended ({self.program.returncode}) before its window "
                                     f"showed: {self.program.stderr.read()}")
            time.sleep(0.05)
        raise AssertionError(f"no window named {name}")

    def window_of_size(self, size):
        """Whether a top-level window has the size (width, height); it becomes self.window.
        Without a window manager FLTK goes fullscreen with a new override-redirect window that
        has no name, and makes a named one again to come back."""
        tree = subprocess.run(["xwininfo", "-root", "-children"], env=self.env, capture_output=True,
                              text=True).stdout
        for line in tree.splitlines():
            words = line.split()
            if words and words[0].startswith("0x") and f" {size[0]}x{size[1]}+" in line:
                self.window = str(int(words[0], 16))
                return True
        return False

    def window_exists(self, window):
        return subprocess.run(["xdotool", "getwindowname", window], env=self.env,
                              capture_output=True).returncode == 0

    def keys(self, *names):
        self.xdotool("key", "--delay", "30", *names)

    def set_selection(self, text, selection="clipboard"):
        """Another program (xclip) offers text as the clipboard or the X selection ("primary")."""
        subprocess.run(["xclip", "-i", "-selection", selection], input=text, text=True,
                       env=self.env, check=True, timeout=10)
        # xclip takes the selection from its own background process: wait until it has it.
        deadline = time.time() + 10
        while self.selection(selection) != text:
            if time.time() > deadline:
                raise AssertionError(f"xclip did not take the {selection}")
            time.sleep(0.05)

    def selection(self, selection="clipboard"):
        found = subprocess.run(["xclip", "-o", "-selection", selection], env=self.env,
                               capture_output=True, text=True, timeout=10)
        return found.stdout if found.returncode == 0 else None

    def paste(self, text, keys=None):
        """Pastes text that the guest echoes, and waits until the echo shows: the selection's
        owner (xclip) must not be replaced before the window has fetched the text. Without keys
        the X selection is pasted with the middle button, which leaves the clipboard to Copy
        Screen."""
        self.set_selection(text, "clipboard" if keys else "primary")
        before = above_status(self.screenshot(self.window))
        if keys:
            self.keys(*keys)
        else:
            self.xdotool("mousemove", "--window", self.window, "300", "200", "click", "2")
        self.wait_for(lambda image: above_status(image) != before, "the pasted text's echo")

    def copy_screen(self, keys=("ctrl+shift+c",)):
        """The text Copy Screen puts in the clipboard, once it is there."""
        self.set_selection("(nothing copied yet)")
        self.keys(*keys)
        deadline = time.time() + 10
        while time.time() < deadline:
            text = self.selection()
            if text is not None and text != "(nothing copied yet)":
                return text
            time.sleep(0.05)
        raise AssertionError("Copy Screen put nothing in the clipboard")

    def wait_for_text(self, condition, what, timeout=20):
        """Copies of the screen until condition(lines) holds; returns those lines."""
        deadline = time.time() + timeout
        while True:
            lines = self.copy_screen().split("\n")
            if condition(lines):
                return lines
            if time.time() > deadline:
                self.screenshot(self.window, keep="timeout")
                raise AssertionError(f"timed out waiting for {what}: {lines}")
            time.sleep(0.1)

    def geometry(self, window=None):
        """(x, y, width, height) of a window on the screen."""
        found = self.xdotool("getwindowgeometry", "--shell", window or self.window)
        values = dict(line.split("=") for line in found.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def drag(self, start, end):
        """The left button pressed on one cell (row, col) and let go on another."""
        def at(cell):
            return str(cell[1] * CELL_W + CELL_W // 2), str(MENU_HEIGHT + cell[0] * CELL_H + CELL_H // 2)
        self.xdotool("mousemove", "--window", self.window, *at(start))
        time.sleep(0.1)
        self.xdotool("mousedown", "1")
        time.sleep(0.1)
        self.xdotool("mousemove", "--window", self.window, *at(end))
        time.sleep(0.1)
        self.xdotool("mouseup", "1")

    def screenshot(self, window="root", keep=None):
        ppm = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], env=self.env,
                             capture_output=True, check=True).stdout
        if keep:
            os.makedirs(ARGS.shots, exist_ok=True)
            subprocess.run(["convert", "ppm:-", os.path.join(ARGS.shots, f"{self.name}-{keep}.png")],
                           input=ppm, check=True)
        return Image(ppm)

    def wait_for(self, condition, what, window=None, timeout=10):
        """Screenshots of the main window until condition(image) holds; returns that image."""
        deadline = time.time() + timeout
        while True:
            image = self.screenshot(window or self.window)
            if condition(image):
                return image
            if time.time() > deadline:
                self.screenshot(window or self.window, keep="timeout")
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.05)

    def wait_for_cursor(self, where):
        return self.wait_for(lambda image: image.cursor() == where, f"the cursor at {where}")

    def settled_root(self, unlike=None, timeout=10):
        """A screenshot of the whole screen that differs from `unlike` and that the next one
        agrees with: a menu has finished opening or closing."""
        deadline = time.time() + timeout
        previous = None
        while time.time() < deadline:
            image = self.screenshot()
            if previous is not None and image.data == previous.data and \
                    (unlike is None or image.data != unlike.data):
                return image
            previous = image
            time.sleep(0.05)
        raise AssertionError("the screen did not settle")

    def send_close(self, window):
        """The window manager's close box: a WM_DELETE_WINDOW message to the window."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

        display = x11.XOpenDisplay(self.display.encode())
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(window)
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)

    def without_status(self, root_image):
        """A screenshot of the whole screen with the main window's status bar blacked out."""
        x, y, w, h = self.geometry()
        return root_image.without(x, y + h - STATUS_HEIGHT, w, STATUS_HEIGHT)

    def choose_file(self, title, path):
        """A file chooser titled `title` is opening: it is given `path`. The name is pasted in
        whole: the chooser completes names as they are typed, which garbles typing."""
        dialog = self.find_window(f"^{title}$")
        self.set_selection(path)
        run("xdotool", "windowfocus", "--sync", dialog, env=self.env)
        self.keys("ctrl+a", "ctrl+v")
        time.sleep(0.2)
        self.keys("Return")
        deadline = time.time() + 5
        while self.window_exists(dialog) and time.time() < deadline:
            time.sleep(0.05)

    def answer(self, title, *keys, keep=None):
        """A question titled `title` is showing (it is kept as a picture); the keys answer it."""
        dialog = self.find_window(f"^{title}$")
        run("xdotool", "windowfocus", "--sync", dialog, env=self.env)
        if keep:
            self.screenshot(keep=keep)
        if keys:
            self.keys(*keys)
        deadline = time.time() + 5
        while keys and self.window_exists(dialog) and time.time() < deadline:
            time.sleep(0.05)
        return dialog

    def answer_abort(self, *keys):
        """Abort's question is showing; the keys answer it."""
        dialog = self.find_window("^Abort$")
        run("xdotool", "windowfocus", "--sync", dialog, env=self.env)
        self.screenshot(keep="abort-question")
        if keys:
            self.keys(*keys)
        return dialog

    def wait_exit(self, timeout=10):
        try:
            return self.program.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("vorn-fltk did not end")


class WindowTest(unittest.TestCase):
    guest = None

    def setUp(self):
        self.session = Session(self.id().split(".")[-1], self.guest or ARGS.guest)
        self.addCleanup(self.session.close)


class Appearance(WindowTest):
    def test_title_size_resizable_frame_and_icon(self):
        s = self.session
        self.assertEqual(s.xdotool("getwindowname", s.window).strip(), "6809 Vorn")
        self.assertEqual(s.geometry()[2:], (WINDOW_W, WINDOW_H), "the actual size at the first start")
        hints = run("xprop", "-id", s.window, "WM_NORMAL_HINTS", env=s.env)
        self.assertIn("minimum size:", hints)
        self.assertNotIn("maximum size", hints)
        self.assertIn("Icon (32 x 32)", run("xprop", "-id", s.window, "_NET_WM_ICON", env=s.env))

    def test_banner_rows_colours_and_cursor(self):
        s = self.session
        image = s.wait_for_cursor((3, 29))
        s.screenshot(s.window, keep="banner")
        self.assertEqual(image.columns_with(0, MAGENTA), [], "row 0 stays blank")
        # "Win95 Vorn emulation" and "Version 1.33 - May 31st, 1996" end where their text ends.
        self.assertEqual(image.columns_with(1, MAGENTA)[-1], 19)
        self.assertTrue(image.columns_with(2, MAGENTA), "the credit line")
        self.assertEqual(image.columns_with(3, MAGENTA)[-1], 28)
        for row in range(ROWS):
            self.assertEqual(image.columns_with(row, GREEN), [], f"no normal text yet on row {row}")
            if row > 3:
                self.assertEqual(image.columns_with(row, MAGENTA), [], f"row {row}")

    def test_cells_on_their_background_inside_black(self):
        image = self.session.wait_for_cursor((3, 29))
        blank = image.cell(12, 40)
        self.assertEqual(set(blank), {CELL_BG}, "a blank cell")
        self.assertEqual(set(image.cell(3, 29)), {RED}, "the cursor on a space is a solid red cell")
        self.assertNotIn(RED, image.cell(3, 28) + image.cell(3, 30) + image.cell(4, 29))
        # Beyond the 80 x 24 cells the window is black.
        right = image.region(COLS * CELL_W, MENU_HEIGHT, 2, ROWS * CELL_H)
        bottom = image.region(0, MENU_HEIGHT + ROWS * CELL_H, COLS * CELL_W + 2, 2)
        self.assertEqual(set(right + bottom), {BLACK})


class Keyboard(WindowTest):
    def test_keys_reach_the_guest_as_characters(self):
        s = self.session
        cursor = (3, 29)
        s.wait_for_cursor(cursor)
        # (keys, cursor move the echo makes): the guest echoes what it reads and the terminal
        # acts on it, so a key that delivers nothing leaves the cursor where it was.
        table = [
            (["a"], (0, 1)),
            (["shift+b"], (0, 1)),
            (["BackSpace"], (0, -1)),
            (["Tab"], (0, 1)),          # stored as a character
            (["ctrl+a"], (0, 1)),       # 0x01, stored as a character
            (["ctrl+g"], (0, 0)),       # the bell
            (["Delete"], (0, 0)),
            (["Left"], (0, 0)),
            (["alt+x"], (0, 0)),        # belongs to the menu, not the guest
        ]
        for keys, (down, right) in table:
            with self.subTest(keys=keys):
                s.keys(*keys)
                expected = (cursor[0] + down, cursor[1] + right)
                if (down, right) == (0, 0):
                    s.keys("z")  # a marker: the previous key must not have moved the cursor
                    expected = (cursor[0], cursor[1] + 1)
                s.wait_for_cursor(expected)
                cursor = expected
        s.keys("Return")
        cursor = (cursor[0] + 1, 0)
        image = s.wait_for_cursor(cursor)
        self.assertTrue(image.columns_with(3, GREEN)[0] >= 29, "echoed text follows the banner")
        # Escape ) selects the highlight: the next echoed character is magenta.
        s.keys("Escape", "parenright", "q")
        image = s.wait_for_cursor((cursor[0], 1))
        highlighted = image.columns_with(cursor[0], MAGENTA)
        self.assertEqual(highlighted, [0])
        s.screenshot(s.window, keep="typed")
        # On a highlighted character the cursor is drawn like anywhere else: red, dark letter.
        s.keys("BackSpace")
        image = s.wait_for_cursor((cursor[0], 0))
        cell = image.cell(cursor[0], 0)
        self.assertEqual(image.columns_with(cursor[0], MAGENTA), [])
        self.assertTrue(any(p != RED for p in cell), "the letter shows")
        self.assertTrue(all(g <= 6 and b <= 6 for _, g, b in cell), "only red and the dark letter")

    def test_capswitch_swaps_case_until_turned_off(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        s.keys("a", "shift+a")
        image = s.wait_for_cursor((3, 31))
        upper_from_a, lower_from_shift_a = image.cell(3, 29), image.cell(3, 30)
        self.assertNotEqual(upper_from_a, lower_from_shift_a)
        s.keys("alt+m", "c")  # CapSwitch off
        s.keys("a", "shift+a")
        image = s.wait_for_cursor((3, 33))
        self.assertEqual(image.cell(3, 31), lower_from_shift_a, "a arrives as a")
        self.assertEqual(image.cell(3, 32), upper_from_a, "A arrives as A")



class KeyMapWindow(unittest.TestCase):
    def test_the_key_map_gives_keys_their_bytes_and_leaves_the_others_silent(self):
        folder = tempfile.mkdtemp(prefix="vorn-keymap-")
        self.addCleanup(shutil.rmtree, folder, True)
        keymap = os.path.join(folder, "keys.map")
        with open(keymap, "w") as f:
            f.write('Left "ab"\nBackTab "c"\nCtrl+F2 "d"\n')
        s = Session(self.id().split(".")[-1], ARGS.guest, options=("--keymap", keymap))
        self.addCleanup(s.close)
        s.wait_for_cursor((3, 29))
        # (keys, columns the echo moves the cursor): unmapped keys still send nothing.
        cursor = 29
        for keys, moved in [(["Left"], 2), (["shift+Tab"], 1), (["ctrl+F2"], 1), (["F2", "Right", "z"], 1)]:
            with self.subTest(keys=keys):
                s.keys(*keys)
                cursor += moved
                s.wait_for_cursor((3, cursor))

class Ending(WindowTest):
    def test_exit_abort_close_and_lost_display(self):
        # (how it ends, its exit status, whether the sector the guest wrote reaches the disk image)
        table = [
            ("menu Exit", lambda s: s.keys("alt+f", "x"), 0, True),
            ("menu Abort, changes discarded", lambda s: (s.keys("alt+f", "a"), s.answer_abort("d")), 0, False),
            ("close box", lambda s: s.send_close(s.window), 0, True),
            ("display lost", lambda s: s.xvfb.terminate(), 1, True),
        ]
        for name, end, status, saved in table:
            with self.subTest(name):
                if self.session.program.poll() is not None:
                    self.session.close()
                    self.session = Session(f"{self.id().split('.')[-1]}-{name.replace(' ', '_')}", ARGS.guest)
                s = self.session
                s.wait_for_cursor((3, 29))
                end(s)
                self.assertEqual(s.wait_exit(), status)
                with open(s.disk_path, "rb") as f:
                    disk = f.read()
                self.assertEqual(len(disk), DISK_SIZE)
                self.assertEqual(disk.startswith(SECTOR_MARK), saved, disk[:32])
        self.session.close()

    def test_short_guest_image_ends_at_once_with_a_message(self):
        self.session.close()
        # Status 1 for either, as vorn's: 3 is a bad command line.
        for size in [5, 8 + 100]:
            with self.subTest(size=size):
                s = Session(f"short-{size}", ARGS.guest, image=bytes(size))
                self.addCleanup(s.close)
                self.assertEqual(s.wait_exit(), 1)
                self.assertIn("vorn.bin", s.program.stderr.read())


class AboutBox(WindowTest):
    def test_opens_from_help_and_each_way_closes_it(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        # Each way of closing the box, given the box's window.
        table = [
            ("Escape", lambda box: s.keys("Escape")),
            ("Enter", lambda box: s.keys("Return")),
            ("OK button", lambda box: s.xdotool("mousemove", "--window", box, "106", "144", "click", "1")),
            ("close box", lambda box: s.send_close(box)),
        ]
        for name, close in table:
            with self.subTest(name):
                # The box opens centred on the mouse, here over the terminal's cells.
                s.xdotool("mousemove", "--window", s.window, "320", "170")
                before = s.screenshot(s.window)
                s.keys("alt+h", "a")
                box = s.find_window("^About...$")
                run("xdotool", "windowfocus", "--sync", box, env=s.env)
                # Drawn once the icon shows; its screen has the terminal colours.
                image = s.wait_for(lambda image: {MAGENTA, GREEN} <= set(image.region(92, 40, 32, 32)),
                                   "the About box with its icon", window=box)
                s.screenshot(box, keep=f"about-{name.replace(' ', '_')}")
                self.assertEqual((image.width, image.height), (216, 177))
                close(box)
                deadline = time.time() + 5
                while s.window_exists(box) and time.time() < deadline:
                    time.sleep(0.05)
                self.assertFalse(s.window_exists(box), "the box closed")
                s.wait_for(lambda image: above_status(image) == above_status(before),
                           "the uncovered cells redrawn")
                # The guest runs again and the main window still takes keys.
                run("xdotool", "windowfocus", "--sync", s.window, env=s.env)
                before = s.screenshot(s.window).cursor()
                s.keys("a")
                s.wait_for_cursor((before[0], before[1] + 1))


class CheckMarks(WindowTest):
    def changed_pixels(self, a, b):
        a, b = self.session.without_status(a), self.session.without_status(b)
        return [i for i in range(0, len(a.data), 3) if a.data[i:i + 3] != b.data[i:i + 3]]

    def assert_mark_removed(self, checked, unchecked, what):
        """Where the two menus differ, the checked one has a dark mark and the other is light."""
        diff = self.changed_pixels(checked, unchecked)
        self.assertTrue(diff, f"{what}: the mark changed")
        dark = sum(1 for i in diff if sum(checked.data[i:i + 3]) < 200)
        light = sum(1 for i in diff if sum(unchecked.data[i:i + 3]) > 600)
        self.assertGreater(dark, len(diff) // 2, f"{what}: a dark mark while checked")
        self.assertGreater(light, len(diff) // 2, f"{what}: a light box while unchecked")
        return min(i // 3 // checked.width for i in diff)

    def open_menu(self, keys, keep):
        """The screen with a menu open, once it is drawn; the menu is closed again after."""
        s = self.session
        s.keys(*keys)
        image = s.settled_root(unlike=self.closed)
        s.screenshot(keep=keep)
        s.keys("Escape")
        self.wait_closed()
        return image

    def wait_closed(self):
        closed = self.session.without_status(self.closed).data
        self.session.wait_for(lambda now: self.session.without_status(now).data == closed,
                              "the menu closed", window="root")

    def toggle(self, menu, item):
        self.session.keys(menu, item)
        self.wait_closed()

    def test_marks_follow_the_toggles(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        self.closed = s.screenshot()  # nothing else changes on the screen during this test
        # (menu key, item key, item)
        table = [("alt+e", "s", "Suspend"), ("alt+m", "c", "CapSwitch"), ("alt+m", "a", "Autodate")]
        rows = {}
        for menu, item, name in table:
            with self.subTest(name):
                checked = self.open_menu([menu], f"{name}-checked")
                self.toggle(menu, item)
                unchecked = self.open_menu([menu], f"{name}-unchecked")
                rows[name] = self.assert_mark_removed(checked, unchecked, name)
                self.toggle(menu, item)
                again = self.open_menu([menu], f"{name}-again")
                self.assertEqual(self.changed_pixels(checked, again), [], f"{name}: checked again")
        self.assertLess(rows["CapSwitch"], rows["Autodate"], "each toggle marks its own item")


class Debugger(WindowTest):
    """The Debug menu's keys and the debugger window: F5 stops and goes on, a breakpoint set on
    the window's command line stops the guest before it echoes a key, and a register changed
    there changes what the guest does."""

    def to_guest(self, *keys):
        """Keys typed into the main window, clicked first as a user would."""
        s = self.session
        s.xdotool("mousemove", "--window", s.window, "300", "200", "click", "1")
        s.xdotool("windowfocus", "--sync", s.window)
        s.keys(*keys)

    def command(self, window, line):
        self.session.xdotool("windowfocus", "--sync", window)
        # The command line, along the window's foot.
        self.session.xdotool("mousemove", "--window", window, "400", "577", "click", "1")
        self.session.xdotool("type", "--delay", "20", line)
        self.session.keys("Return")

    def test_break_breakpoint_set_and_continue(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        s.keys("F5")
        debugger = s.find_window("^vorn debugger$")
        s.xdotool("windowmove", debugger, "0", "380")
        s.screenshot(keep="debugger-stopped")
        # Stopped: a key waits, unechoed.
        self.to_guest("a")
        time.sleep(0.5)
        self.assertEqual(s.screenshot(s.window).cursor(), (3, 29), "a stopped guest echoes nothing")
        # The echo loop's instruction after LDA CONDAT: A holds the key there. Going on, the
        # guest reads the waiting key and stops again before it echoes it.
        self.command(debugger, "break CD2C")
        s.keys("F5")
        time.sleep(0.5)
        self.assertEqual(s.screenshot(s.window).cursor(), (3, 29), "stopped at the breakpoint")
        s.screenshot(keep="debugger-breakpoint")
        # A carriage return in place of the key: the guest echoes CR LF.
        self.command(debugger, "set A=0D")
        self.command(debugger, "delete all")
        s.keys("F5")
        s.wait_for_cursor((4, 0))
        # F11 on a running guest breaks it; F11 again steps.
        s.keys("F11")
        s.keys("F11")
        s.screenshot(keep="debugger-stepped")
        self.command(debugger, "continue")
        self.to_guest("c")
        s.wait_for_cursor((4, 1))

    def test_debug_menu_opens_from_its_own_alt_key(self):
        # Edit holds Alt+D; the Debug menu must not hide behind it.
        s = self.session
        s.wait_for_cursor((3, 29))
        s.keys("alt+b", "w")
        s.find_window("^vorn debugger$", timeout=5)


class DemoTest(WindowTest):
    """A test of the demo monitor, started as ./run starts it."""

    def setUp(self):
        if not ARGS.demo:
            self.skipTest("no demo guest built")
        self.guest = ARGS.demo
        super().setUp()


class LongPaste(DemoTest):
    def test_escape_and_the_menu_stop_a_long_paste(self):
        s = self.session
        # The guest reads a paste as fast as it can, so the lines wait behind a program the
        # monitor runs for a second or two (two nested countdowns, then RTS): the stop comes
        # while they are still waiting.
        busy = "set 4000 10 8e 20 00 8e 00 00 30 1f 26 fc 31 3f 26 f5 39\ngo 4000\n"
        text = busy + "".join(f"line {n:05} of a long paste\n" for n in range(20000))
        for name, stop in [("Escape", ["Escape"]), ("Cancel Paste", ["alt+d", "a"])]:
            with self.subTest(name):
                s.keys(*"cls", "Return")
                s.wait_for_text(lambda shown: shown[0].startswith(">") and not shown[1], "a clear screen")
                s.paste(text, keys=["ctrl+shift+v"])
                s.keys(*stop)
                s.wait_for_text(lambda shown: any(line.startswith("A=") for line in shown),
                                "the program's return")
                time.sleep(0.5)
                stopped = s.copy_screen()
                self.assertNotIn("LINE 0", stopped, "nothing after the program is typed")
                s.keys("Return")  # the guest takes keys again
                s.wait_for_text(lambda shown: shown != stopped.split("\n"), "the guest's reply")


class DemoGuest(DemoTest):

    def test_prompt_and_echo(self):
        s = self.session

        def at_prompt(image):  # the cursor just after a "> " that stands alone on its row
            where = image.cursor()
            return where is not None and where[0] > 4 and where[1] == 2 and \
                image.columns_with(where[0], GREEN) == [0]

        # startup.txt types a command; the monitor answers it and then waits at its prompt.
        image = s.wait_for(at_prompt, "the prompt")
        s.screenshot(s.window, keep="prompt")
        row, _ = image.cursor()
        s.keys("e", "c", "h", "o")
        image = s.wait_for_cursor((row, 6))
        self.assertEqual(image.columns_with(row, GREEN), [0, 2, 3, 4, 5])
        s.screenshot(s.window, keep="typed")


def banner_lines(first_typed=""):
    """The echo guest's screen from the top: the banner, typed text continuing its last line."""
    return ["", "Win95 Vorn emulation", "A 6809 machine for the desktop, terminal and scripts",
            "Version 1.33 - May 31st, 1996" + first_typed]


def echoed(lines):
    """What the echo guest shows for pasted lines, each ended by Enter: their case swapped
    (CapSwitch is on), the first one after the banner."""
    swapped = [line.swapcase() for line in lines]
    return banner_lines(swapped[0]) + swapped[1:] + [""]


def live_view(history, back=0):
    """The 24 lines the window shows `back` lines up from the live screen of `history`."""
    end = len(history) - back
    return history[end - ROWS:end]


class Clipboard(WindowTest):
    def test_paste_of_300_lines_loses_no_key(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        lines = [f"line {n:03} of the paste, {'abcdefghij' * (n % 5)}end" for n in range(300)]
        s.paste("\n".join(lines) + "\n", keys=["ctrl+shift+v"])
        last = lines[-1].swapcase()
        s.wait_for_text(lambda shown: last in shown, "the last pasted line")
        s.screenshot(s.window, keep="pasted")
        # Every line as the guest echoed it, read page by page from the top of the scrollback.
        s.keys(*["shift+Prior"] * 20)
        seen, page = [], None
        while True:
            shown = s.copy_screen()
            if shown == page:
                break
            page = shown
            # The first pasted line follows the banner on its row.
            echoes = [line[line.find("LINE "):] for line in shown.split("\n") if "LINE " in line]
            seen += [line for line in echoes if line not in seen]
            s.keys("shift+Next")
        self.assertEqual(seen, [line.swapcase() for line in lines])

    def test_copy_screen_is_the_24_lines_as_text(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        s.paste("one\n  two  \n\tend\n", keys=["alt+d", "p"])
        s.wait_for_cursor((6, 0))
        # A tab is stored as a character; the copy shows such a cell as '?'.
        expected = banner_lines("ONE") + ["  TWO", "?END"] + [""] * 18
        for name, keys in [("keys", ["ctrl+shift+c"]), ("menu", ["alt+d", "c"])]:
            with self.subTest(name):
                self.assertEqual(s.copy_screen(keys).split("\n"), expected + [""])

    def test_drag_selects_into_the_x_selection_and_the_middle_button_pastes_it(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        s.paste("alpha\nbeta gamma\n")
        s.wait_for_cursor((5, 0))
        # (from cell, to cell, the text selected)
        table = [
            ((4, 5), (4, 9), "gamma"),
            ((4, 9), (4, 5), "gamma"),
            ((3, 29), (4, 3), "ALPHA\nBETA"),
            ((4, 5), (4, 40), "GAMMA"),
        ]
        for start, end, text in table:
            with self.subTest(start=start, end=end):
                s.drag(start, end)
                deadline = time.time() + 5
                while s.selection("primary") != text.upper() and time.time() < deadline:
                    time.sleep(0.05)
                self.assertEqual(s.selection("primary"), text.upper())
        image = s.screenshot(s.window, keep="selected")
        self.assertIn(SELECTED, image.cell(4, 5), "the selection is highlighted")
        self.assertIn(SELECTED, image.cell(4, 40), "to where the drag ended")
        self.assertNotIn(SELECTED, image.cell(4, 4) + image.cell(4, 41) + image.cell(3, 29), "and nothing else")
        # Another program's X selection, typed by the middle button.
        s.set_selection("delta\n", "primary")
        s.xdotool("mousemove", "--window", s.window, "300", "200", "click", "2")
        lines = s.wait_for_text(lambda shown: "DELTA" in shown, "the middle-button paste")
        self.assertEqual(lines[5:7], ["DELTA", ""])


class Scrollback(WindowTest):
    def test_keys_and_wheel_show_earlier_lines_and_keys_and_output_come_back(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        pasted = [f"row {n:02}" for n in range(60)]
        s.paste("\n".join(pasted) + "\n")
        history = echoed(pasted)
        s.wait_for_text(lambda shown: shown[:ROWS] == live_view(history), "the pasted rows")
        # (keys or a mouse action, how many lines back the view is then)
        table = [
            (lambda: s.keys("shift+Prior"), ROWS - 1),
            (lambda: s.xdotool("mousemove", "--window", s.window, "300", "200", "click", "4"), ROWS - 1 + 3),
            (lambda: s.keys("shift+Prior", "shift+Prior"), len(history) - ROWS),  # the top
            (lambda: s.xdotool("click", "5"), len(history) - ROWS - 3),
            (lambda: s.keys("shift+Next"), len(history) - ROWS - 3 - (ROWS - 1)),
            (lambda: s.keys("shift"), len(history) - ROWS - 3 - (ROWS - 1)),  # a modifier alone
        ]
        for step, (action, back) in enumerate(table):
            with self.subTest(step=step, back=back):
                action()
                self.assertEqual(s.copy_screen().split("\n")[:ROWS], live_view(history, back))
        s.screenshot(s.window, keep="scrolled-back")
        self.assertIsNone(s.screenshot(s.window).cursor(), "no cursor while the view is back")
        s.keys("x")  # any key: the live screen, and the key is typed
        history[-1] = "X"
        self.assertEqual(s.copy_screen().split("\n")[:ROWS], live_view(history))
        s.keys("shift+Prior")
        s.paste("more\n")  # new output
        history[-1:] = ["XMORE", ""]
        s.wait_for_text(lambda shown: shown[:ROWS] == live_view(history), "the live screen")


class Zoom(WindowTest):
    def size_for(self, font_size):
        """The window's height at a font size, and whether a width fits its 80 columns."""
        return MENU_HEIGHT + ROWS * font_size + 2 + STATUS_HEIGHT

    def wait_geometry(self, height):
        s = self.session
        deadline = time.time() + 5
        while s.geometry()[3] != height and time.time() < deadline:
            time.sleep(0.05)
        return s.geometry()[2:]

    def test_zoom_keys_and_menu_step_whole_font_sizes(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        # (keys, font size after them)
        table = [
            (["ctrl+plus"], 14), (["ctrl+equal"], 15), (["ctrl+KP_Add"], 16), (["alt+v", "n"], 17),
            (["ctrl+minus"], 16), (["alt+v", "o"], 15), (["ctrl+0"], 13), (["ctrl+KP_Subtract"], 12),
            (["alt+v", "a"], 13),
        ]
        for keys, size in table:
            with self.subTest(keys=keys):
                s.keys(*keys)
                width, height = self.wait_geometry(self.size_for(size))
                self.assertEqual(height, self.size_for(size))
                self.assertEqual((width - 2) % COLS, 0, "the width is 80 whole cells and the strip")
                cell_w = (width - 2) // COLS
                image = s.wait_for(lambda image: image.layout(cell_w, size, 0, MENU_HEIGHT).cursor() == (3, 29),
                                   f"the cursor in cells of {cell_w} x {size}")
                if size == 17:
                    s.screenshot(s.window, keep="zoomed")
        self.assertEqual(s.geometry()[2:], (WINDOW_W, WINDOW_H), "Actual Size")

    def test_a_resized_window_fits_the_largest_font_and_is_kept_for_the_next_start(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        s.xdotool("windowsize", s.window, "1000", "700")
        deadline = time.time() + 5
        while s.geometry()[2:] != (1000, 700) and time.time() < deadline:
            time.sleep(0.05)

        def fits(image):
            # The cursor cell, found by its red, gives the cell size; the 80 x 24 cells sit in
            # the middle of the area between the menu and the status bar.
            red = [(x, y) for y in range(MENU_HEIGHT, image.height - STATUS_HEIGHT, 2)
                   for x in range(0, image.width, 2) if image.pixel(x, y) == RED]
            if not red:
                return False
            xs = [x for x, _ in red]
            ys = [y for _, y in red]
            cell_w, cell_h = max(xs) - min(xs) + 2, max(ys) - min(ys) + 2
            area_h = image.height - MENU_HEIGHT - STATUS_HEIGHT
            left = (image.width - (COLS * cell_w + 2)) // 2
            top = MENU_HEIGHT + (area_h - (ROWS * cell_h + 2)) // 2
            self.found = (cell_w, cell_h)
            return image.layout(cell_w, cell_h, left, top).cursor() == (3, 29)

        image = s.wait_for(fits, "the cells at their new size")
        s.screenshot(s.window, keep="resized")
        cell_w, cell_h = self.found
        self.assertGreater(cell_h, CELL_H)
        self.assertLessEqual(COLS * cell_w + 2, 1000)
        self.assertLessEqual(ROWS * cell_h + 2, 700 - MENU_HEIGHT - STATUS_HEIGHT)
        self.assertEqual(image.columns_with(1, MAGENTA)[-1], 19, "the banner in the bigger cells")
        self.assertEqual(set(image.region(0, MENU_HEIGHT, image.left, 100)), {BLACK}, "black beside")
        s.keys("alt+f", "x")
        self.assertEqual(s.wait_exit(), 0)
        home = s.home
        s.close(keep_home=True)
        self.session = Session("resized-again", ARGS.guest, home=home)
        self.addCleanup(self.session.close)
        self.assertEqual(self.session.geometry()[2:], (1000, 700), "the size of the last run")


class StatusBar(DemoTest):
    """The demo monitor's drive commands, as the status bar shows them."""

    def settled_status(self, unlike=None, keep=None):
        """The status bar once it has stopped changing (its speed is that of the last second)."""
        s = self.session
        deadline = time.time() + 10
        previous = None
        while time.time() < deadline:
            image = s.screenshot(s.window)
            bar = image.status_bar()
            if bar == previous and bar != unlike:
                if keep:
                    s.screenshot(s.window, keep=keep)
                return bar
            previous = bar
            time.sleep(0.4)
        raise AssertionError("the status bar did not settle")

    def command(self, text, unlike, keep):
        self.session.paste(text + "\n")
        return self.settled_status(unlike=unlike, keep=keep)

    def test_drives_speed_and_modes(self):
        s = self.session
        s.wait_for_text(lambda shown: ">" in shown, "the prompt")
        empty = self.settled_status(keep="status-start")
        mounted = self.command("mount demo.dsk 1", empty, "status-mounted")
        changed = self.command("fill 1 2 5 aa", mounted, "status-changed")
        flushed = self.command("flush", changed, "status-flushed")
        self.assertEqual(flushed, mounted, "written back: the mark is gone")
        # A guest that runs (BRA * for ever) shows its speed, which changes from one second to
        # the next; Reset brings the prompt back, and idle.
        s.paste("set 1000 20 fe\ngo 1000\n")
        s.wait_for(lambda image: image.status_bar() != mounted, "the speed of a running guest")
        time.sleep(1.2)  # a whole second of running, for the picture
        s.screenshot(s.window, keep="status-busy")
        s.keys("alt+f", "r")
        s.wait_for(lambda image: image.status_bar() == mounted, "idle again")
        s.keys("alt+m", "c")
        self.assertNotEqual(self.settled_status(unlike=mounted), mounted, "CapSwitch off shows")


class Confirm(WindowTest):
    """The echo guest writes a sector at start, so its drive 0 has unsaved changes."""

    def test_abort_asks_before_discarding_and_cancel_keeps_running(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        # Cancel is the default: Enter keeps the changes too.
        table = [("Escape", lambda dialog: s.keys("Escape")), ("Enter", lambda dialog: s.keys("Return")),
                 ("close box", lambda dialog: s.send_close(dialog))]
        for name, cancel in table:
            with self.subTest(name):
                s.keys("alt+f", "a")
                dialog = s.answer_abort()
                cancel(dialog)
                deadline = time.time() + 5
                while s.window_exists(dialog) and time.time() < deadline:
                    time.sleep(0.05)
                self.assertFalse(s.window_exists(dialog))
                self.assertIsNone(s.program.poll(), "vorn still runs")
                run("xdotool", "windowfocus", "--sync", s.window, env=s.env)
                where = s.screenshot(s.window).cursor()
                s.keys("k")
                s.wait_for_cursor((where[0], where[1] + 1))
        s.keys("alt+f", "a")
        s.answer_abort("d")
        self.assertEqual(s.wait_exit(), 0)
        with open(s.disk_path, "rb") as f:
            self.assertFalse(f.read().startswith(SECTOR_MARK), "the changes were discarded")

    def test_abort_without_changes_and_exit_do_not_ask(self):
        self.session.close()
        if not ARGS.demo:
            self.skipTest("no demo guest built")
        for name, keys in [("Abort, nothing changed", ["alt+f", "a"]), ("Exit", ["alt+f", "x"])]:
            with self.subTest(name):
                s = Session(f"no-question-{keys[-1]}", ARGS.demo)
                self.addCleanup(s.close)
                s.wait_for_text(lambda shown: ">" in shown, "the prompt")
                s.keys(*keys)
                self.assertEqual(s.wait_exit(), 0)


class EndingReport(WindowTest):
    def test_a_drive_that_cannot_be_written_back_is_reported_in_a_dialog(self):
        # (how it ends) - the directory of the guest's disk image is gone, so nothing can be
        # written there.
        table = [("menu Exit", lambda s: s.keys("alt+f", "x")), ("close box", lambda s: s.send_close(s.window))]
        for name, end in table:
            with self.subTest(name):
                if self.session.program.poll() is not None:
                    self.session.close()
                    self.session = Session(f"report-{name.replace(' ', '_')}", ARGS.guest)
                s = self.session
                s.wait_for_cursor((3, 29))
                shutil.rmtree(s.dir)
                end(s)
                dialog = s.find_window("^vorn: changes not saved$")
                s.screenshot(keep=f"report-{name.replace(' ', '_')}")
                self.assertIsNone(s.program.poll(), "vorn waits until the report is read")
                run("xdotool", "windowfocus", "--sync", dialog, env=s.env)
                s.keys("Return")
                self.assertEqual(s.wait_exit(), 4, "the status of changes not saved")
        self.session.close()


class KeysPage(WindowTest):
    def test_help_shows_the_keys_and_commands_and_each_way_closes_it(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        for name, close in [("Escape", lambda page: s.keys("Escape")), ("Enter", lambda page: s.keys("Return")),
                            ("close box", lambda page: s.send_close(page))]:
            with self.subTest(name):
                run("xdotool", "windowfocus", "--sync", s.window, env=s.env)
                s.keys("alt+h", "k")
                page = s.find_window("^Keys and Commands$")
                run("xdotool", "windowfocus", "--sync", page, env=s.env)
                image = s.wait_for(lambda image: len(set(image.region(20, 20, 200, 60))) > 2,
                                   "the page drawn", window=page)
                s.screenshot(keep="keys-page")
                close(page)
                deadline = time.time() + 5
                while s.window_exists(page) and time.time() < deadline:
                    time.sleep(0.05)
                self.assertFalse(s.window_exists(page))


def run_tests(*options):
    """The main of every window test script: `options` are (name, required) pairs; the rest of
    the command line names the tests to run. The parsed options become ARGS here too, where the
    sessions read them."""
    global ARGS
    parser = argparse.ArgumentParser()
    for name, required in options:
        parser.add_argument(name, required=required)
    ARGS, rest = parser.parse_known_args()
    main_module = sys.modules["__main__"]
    main_module.ARGS = ARGS
    unittest.main(module=main_module, argv=[sys.argv[0]] + rest, verbosity=2)


def main():
    run_tests(("--program", True), ("--guest", True), ("--demo", False), ("--shots", True))


if __name__ == "__main__":
    main()
