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
CELL_W, CELL_H = 8, 13
COLS, ROWS = 80, 24
WINDOW_W, WINDOW_H = COLS * CELL_W + 2, MENU_HEIGHT + ROWS * CELL_H + 2

BLACK = (0, 0, 0)
CELL_BG = (4, 0, 0)
GREEN = (0, 255, 0)
MAGENTA = (255, 0, 255)
RED = (255, 0, 0)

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

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def region(self, x, y, w, h):
        return [self.pixel(x + i, y + j) for j in range(h) for i in range(w)]

    def cell(self, row, col):
        return self.region(col * CELL_W, MENU_HEIGHT + row * CELL_H, CELL_W, CELL_H)

    def row_pixels(self, row):
        return self.region(0, MENU_HEIGHT + row * CELL_H, COLS * CELL_W, CELL_H)

    def columns_with(self, row, colour):
        """The terminal columns of `row` whose cell shows text in `colour`: its own pixels or the
        blends of it with the cell background that the font's smoothing makes."""
        return sorted({col for col in range(COLS) if any(is_ink(p, colour) for p in self.cell(row, col))})

    def cursor(self):
        """(row, col) of the cursor: the cell of red and the dark letter only, mostly red."""
        for row in range(ROWS):
            for col in range(COLS):
                if self.pixel(col * CELL_W, MENU_HEIGHT + row * CELL_H) != RED:
                    continue
                cell = self.cell(row, col)
                if cell.count(RED) * 3 > len(cell) and all(g <= 6 and b <= 6 for _, g, b in cell):
                    return (row, col)
        return None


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
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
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

    def __init__(self, test_name, guest, image=None, options=(), program=None):
        """guest: a guest image file, or a directory to run in (the demo); image: the bytes of a
        vorn.bin to use instead, for a start that is not expected to show the banner; options:
        the command line; program: another one than vorn-fltk (vorn, which starts it)."""
        self.name = test_name
        self.dir = tempfile.mkdtemp(prefix="vorn-fltk-")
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
        self.xvfb, self.display = start_xvfb()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.program = subprocess.Popen([program or ARGS.program, *options], cwd=self.dir, env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if image is not None:
            return
        try:
            self.window = self.find_window("^6809 Vorn$")
            run("xdotool", "windowfocus", "--sync", self.window, env=self.env)
            # The banner is the first thing drawn; from then on the guest is running.
            self.wait_for(lambda image: MAGENTA in image.row_pixels(1), "the banner")
        except BaseException:
            self.close()
            raise

    @property
    def disk_path(self):
        return os.path.join(self.dir, "disk.img")

    def close(self):
        if self.program.poll() is None:
            self.program.kill()
        self.program.wait()
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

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

    def window_exists(self, window):
        return subprocess.run(["xdotool", "getwindowname", window], env=self.env,
                              capture_output=True).returncode == 0

    def keys(self, *names):
        self.xdotool("key", "--delay", "30", *names)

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
    def test_title_size_fixed_frame_and_icon(self):
        s = self.session
        self.assertEqual(s.xdotool("getwindowname", s.window).strip(), "6809 Vorn")
        geometry = s.xdotool("getwindowgeometry", s.window)
        self.assertIn(f"Geometry: {WINDOW_W}x{WINDOW_H}", geometry)
        hints = run("xprop", "-id", s.window, "WM_NORMAL_HINTS", env=s.env)
        self.assertIn(f"minimum size: {WINDOW_W} by {WINDOW_H}", hints)
        self.assertIn(f"maximum size: {WINDOW_W} by {WINDOW_H}", hints)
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


class Ending(WindowTest):
    def test_exit_abort_close_and_lost_display(self):
        # (how it ends, its exit status, whether the sector the guest wrote reaches the disk image)
        table = [
            ("menu Exit", lambda s: s.keys("alt+f", "x"), 0, True),
            ("menu Abort", lambda s: s.keys("alt+f", "a"), 0, False),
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
                s.wait_for(lambda image: image.data == before.data, "the uncovered cells redrawn")
                # The guest runs again and the main window still takes keys.
                run("xdotool", "windowfocus", "--sync", s.window, env=s.env)
                before = s.screenshot(s.window).cursor()
                s.keys("a")
                s.wait_for_cursor((before[0], before[1] + 1))


class CheckMarks(WindowTest):
    def changed_pixels(self, a, b):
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
        self.session.wait_for(lambda now: now.data == self.closed.data, "the menu closed", window="root")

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


class DemoGuest(WindowTest):
    """The demo monitor, started as ./run starts it."""

    def setUp(self):
        if not ARGS.demo:
            self.skipTest("no demo guest built")
        self.guest = ARGS.demo
        super().setUp()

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


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--guest", required=True)
    parser.add_argument("--demo")
    parser.add_argument("--shots", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
