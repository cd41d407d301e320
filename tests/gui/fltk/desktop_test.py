#!/usr/bin/env python3
"""What a desktop user reaches for in vorn-fltk: the Drives menu, dropped files, states with the
file chooser and the quick slots, the View menu's Pause, Fullscreen, Speed, Find and Screenshot,
and the Preferences dialog. Uses the sessions of window_test.py; drops come from xdnd_drop, a real
XDND source.

Usage: desktop_test.py --program VORN_FLTK --guest ECHO.BIN --demo DEMO_DIR --xdnd-drop XDND_DROP
       --shots DIR [TEST...]
"""
import os
import shutil
import subprocess
import time
import unittest
import zlib

import window_test
from window_test import CELL_BG, GREEN, SCREEN_SIZE, MENU_HEIGHT, SECTOR_MARK, SELECTED, STATUS_HEIGHT, Session, is_ink

ARGS = None
AMBER = (255, 176, 0)
AMBER_HIGHLIGHT = (255, 240, 176)
WHITE = (255, 255, 255)
GREY = (192, 192, 192)


def holds(s, path):
    """Whether vorn-fltk has the file open (a mounted image stays open until its drive lets go)."""
    fd_dir = f"/proc/{s.program.pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, fd)) == path:
                return True
        except OSError:
            pass
    return False


def wait_until(condition, what, timeout=10):
    deadline = time.time() + timeout
    while not condition():
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def window_named(s, name):
    return bool(subprocess.run(["xdotool", "search", "--name", name], env=s.env,
                               capture_output=True, text=True).stdout.split())


def shows(image, colour):
    """Whether a pixel of exactly `colour` shows anywhere in the picture."""
    at = image.data.find(bytes(colour))
    while at >= 0 and at % 3:
        at = image.data.find(bytes(colour), at + 1)
    return at >= 0


def has_mark(path):
    with open(path, "rb") as f:
        return f.read().startswith(SECTOR_MARK)


def drop(s, *paths):
    """Files dragged from another program and let go over the terminal."""
    subprocess.run([ARGS.xdnd_drop, s.window, *paths], env=s.env, check=True, timeout=20)


def write_preferences(home, **values):
    """The window's preferences file as a user's earlier run left it."""
    folder = os.path.join(home, ".fltk", "vorn")
    os.makedirs(folder, exist_ok=True)
    lines = "".join(f"{k}:{v}\n" for k, v in values.items())
    with open(os.path.join(folder, "vorn-fltk.prefs"), "w") as f:
        f.write("; FLTK preferences file format 1.0\n; vendor: vorn\n; application: vorn-fltk\n\n"
                f"[.]\n\n[./preferences]\n\n{lines}")


def read_preferences(home):
    path = os.path.join(home, ".fltk", "vorn", "vorn-fltk.prefs")
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


def read_png(path):
    """(width, height, rows of RGB bytes) of a PNG with 8-bit RGB pixels and no row filters."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            assert body[8:10] == b"\x08\x02", body  # 8 bits, RGB
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    assert all(raw[y * stride] == 0 for y in range(height))
    return width, height, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


class DesktopTest(unittest.TestCase):
    guest = None  # the echo guest, whose drive 0 holds a sector not yet written back

    def setUp(self):
        self.session = self.start()

    def start(self, name=None, **kwargs):
        s = Session(name or self.id().split(".")[-1], self.guest or ARGS.guest, **kwargs)
        self.addCleanup(s.close)
        return s

    def focus_main(self, s):
        window_test.run("xdotool", "windowfocus", "--sync", s.window, env=s.env)


class DemoDesktopTest(DesktopTest):
    def setUp(self):
        if not ARGS.demo:
            self.skipTest("no demo guest built")
        self.guest = ARGS.demo
        super().setUp()
        self.session.wait_for_text(lambda shown: any(l.startswith("ABORT") for l in shown), "the HELP list")

    def type_line(self, s, text):
        s.xdotool("type", "--delay", "40", text)
        s.keys("Return")


class Drives(DesktopTest):
    def test_eject_asks_as_abort_does_and_does_what_was_chosen(self):
        # (answer, key, the drive still holds its file, the sector in the file at once, after Exit)
        table = [
            ("Escape keeps the drive", "Escape", True, False, True),
            ("Write Back, then out", "w", False, True, True),
            ("Discard, then out", "d", False, False, False),
        ]
        for name, key, mounted, written, written_at_exit in table:
            with self.subTest(name):
                s = self.session if name == table[0][0] else self.start(f"eject-{key}")
                s.wait_for_cursor((3, 29))
                s.keys("alt+i", "j")
                s.answer("Eject", key, keep="eject-question" if key == "Escape" else None)
                self.focus_main(s)
                time.sleep(0.3)
                self.assertEqual(holds(s, s.disk_path), mounted)
                self.assertEqual(has_mark(s.disk_path), written)
                s.keys("alt+f", "x")
                self.assertEqual(s.wait_exit(), 0)
                self.assertEqual(has_mark(s.disk_path), written_at_exit)

    def test_mount_from_the_chooser_open_recent_and_a_file_in_use(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        other = os.path.join(s.dir, "other.dsk")
        with open(other, "wb") as f:
            f.write(bytes(4096))
        s.keys("alt+i", "1")
        s.choose_file("Mount Drive 1", other)
        wait_until(lambda: holds(s, other), "drive 1 to hold other.dsk")
        s.screenshot(s.window, keep="mounted")
        self.assertIn(other, read_preferences(s.home), "kept among the recent files")
        self.focus_main(s)  # Xvfb has no window manager to give it back

        s.keys("alt+i", "c")  # Eject Drive 1: nothing unsaved, so no question
        wait_until(lambda: not holds(s, other), "drive 1 to let go")

        # Open Recent, newest first; the drive offered is the first free one, drive 1.
        s.keys("alt+i", "n", "1")
        s.answer("Mount", "Return", keep="mount-which-drive")
        wait_until(lambda: holds(s, other), "drive 1 to hold other.dsk again")
        self.focus_main(s)

        # The image drive 0 holds cannot go in drive 2 as well: said so, nothing changes.
        s.keys("alt+i", "2")
        s.choose_file("Mount Drive 2", s.disk_path)
        s.answer("Mount", "Return", keep="mount-refused")
        self.focus_main(s)
        s.keys("alt+f", "x")
        self.assertEqual(s.wait_exit(), 0)
        self.assertTrue(has_mark(s.disk_path), "drive 0 kept its changes and wrote them back")


class Drops(DesktopTest):
    def test_a_disk_image_asks_which_drive(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        other = os.path.join(s.dir, "dropped file.dsk")  # a space: the URI escapes it
        with open(other, "wb") as f:
            f.write(bytes(4096))
        drop(s, other)
        s.answer("Mount", "Escape", keep="drop-which-drive")
        time.sleep(0.3)
        self.assertFalse(holds(s, other), "cancelled")
        drop(s, other)
        s.answer("Mount", "3")
        wait_until(lambda: holds(s, other), "drive 3 to hold the dropped image")

    def test_a_system_image_asks_to_start_again_with_it(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        elsewhere = os.path.join(s.dir, "new")
        os.mkdir(elsewhere)
        image = os.path.join(elsewhere, "vorn.bin")
        shutil.copy(ARGS.guest, image)
        drop(s, image)
        s.answer("Restart", "Return", keep="drop-restart")
        # The same process starts again with the image; the old run wrote its drive back.
        wait_until(lambda: image in open(f"/proc/{s.program.pid}/cmdline").read().split("\0"),
                   "the program to start again with the dropped image")
        self.assertTrue(has_mark(s.disk_path))
        s.window = s.find_window("^6809 Vorn$")
        s.wait_for(window_test.shows_magenta, "the banner of the new run")
        self.assertIsNone(s.program.poll())


class States(DemoDesktopTest):
    def test_save_state_asks_before_replacing_a_file(self):
        s = self.session
        state = os.path.join(s.dir, "mine.state")
        s.keys("alt+f", "t")
        s.choose_file("Save State", state)
        wait_until(lambda: os.path.exists(state), "the state file")
        s.screenshot(s.window, keep="state-saved")  # the status bar names the whole path
        first = os.stat(state).st_mtime_ns
        time.sleep(0.05)
        for key, replaced in [("Escape", False), ("Return", False), ("r", True)]:
            with self.subTest(key):
                self.focus_main(s)
                s.keys("alt+f", "t")
                s.choose_file("Save State", state)
                s.answer("Save State", key, keep="state-replace" if key == "Escape" else None)
                self.focus_main(s)
                time.sleep(0.3)
                self.assertEqual(os.stat(state).st_mtime_ns != first, replaced)

    def test_quick_slots_and_a_dropped_state(self):
        s = self.session
        s.keys("ctrl+shift+2")
        slot = os.path.join(s.dir, "vorn-2.state")
        wait_until(lambda: os.path.exists(slot), "slot 2's file")
        self.type_line(s, "echo later")
        s.wait_for_text(lambda shown: "LATER" in shown, "the echo")
        s.keys("ctrl+2")
        s.wait_for_text(lambda shown: "LATER" not in shown, "the screen of slot 2")
        s.keys("ctrl+3")  # an empty slot changes nothing
        self.type_line(s, "echo again")
        s.wait_for_text(lambda shown: "AGAIN" in shown, "the echo")
        drop(s, slot)
        s.answer("Load State", "Return", keep="drop-state")
        self.focus_main(s)
        s.wait_for_text(lambda shown: "AGAIN" not in shown, "the dropped state's screen")


class View(DesktopTest):
    def test_pause_holds_the_guest_and_is_not_the_debuggers_break(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        s.keys("ctrl+shift+p", "a")
        time.sleep(0.5)
        self.assertEqual(s.screenshot(s.window).cursor(), (3, 29), "paused: nothing echoed")
        s.screenshot(s.window, keep="paused")
        self.assertFalse(window_named(s, "^vorn debugger$"), "Pause opens no debugger")
        s.keys("ctrl+shift+p")
        s.wait_for_cursor((3, 30))

    def test_fullscreen_on_alt_enter_and_back_while_f11_steps(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        before = s.geometry()

        s.keys("alt+Return")
        wait_until(lambda: s.window_of_size(SCREEN_SIZE), "the window to fill the screen")
        s.screenshot(keep="fullscreen")
        self.focus_main(s)
        s.keys("alt+Return")
        wait_until(lambda: s.window_of_size(before[2:]), "the window's own size again")
        self.focus_main(s)
        s.keys("F11")  # Debug > Step: the debugger stops the guest, the size stays
        s.find_window("^vorn debugger$")
        self.assertEqual(s.geometry()[2:], before[2:])

    def test_find_marks_a_match_that_scrolled_off_and_counts(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        s.paste("needle one\n" + "".join(f"line {i}\n" for i in range(40)) + "needle two\n", keys=["ctrl+shift+v"])
        s.wait_for_text(lambda shown: any(l == "NEEDLE TWO" for l in shown), "the pasted lines")
        live = s.screenshot(s.window)
        s.keys("ctrl+shift+f")
        find = s.find_window("^Find$")
        window_test.run("xdotool", "windowfocus", "--sync", find, env=s.env)
        s.xdotool("type", "--delay", "40", "needle")
        marked = s.wait_for(lambda image: SELECTED in image.region(0, MENU_HEIGHT, image.width, 314),
                            "the newest match marked")
        self.assertEqual(window_test.above_status(marked)[:MENU_HEIGHT * marked.width * 3],
                         window_test.above_status(live)[:MENU_HEIGHT * live.width * 3])
        s.keys("Return")  # up to the one before, scrolled off the top: the view goes back
        s.wait_for(lambda image: window_test.above_status(image) != window_test.above_status(marked)
                   and SELECTED in image.region(0, MENU_HEIGHT, image.width, 314), "the older match")
        s.screenshot(keep="find")
        s.keys("Escape")
        wait_until(lambda: not s.window_exists(find), "Find to close")
        s.wait_for(lambda image: SELECTED not in image.region(0, MENU_HEIGHT, image.width, 314),
                   "the mark gone with the Find window")

    def test_screenshot_is_the_terminal_as_png(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        shot = os.path.join(s.dir, "screen")  # .png is added
        s.keys("ctrl+shift+s")
        s.choose_file("Save Screenshot", shot)
        wait_until(lambda: os.path.exists(shot + ".png"), "the PNG")
        width, height, rows = read_png(shot + ".png")
        self.assertEqual((width, height), (642, 314))
        image = s.screenshot(s.window)
        for y in range(height):
            row = bytes(c for p in image.region(0, MENU_HEIGHT + y, width, 1) for c in p)
            self.assertEqual(rows[y], row, f"row {y}")


class Speed(DemoDesktopTest):
    def test_speed_presets_drive_the_speed_limit(self):
        s = self.session
        self.type_line(s, "set 1000 20 fe")  # BRA * for ever
        self.type_line(s, "go 1000")

        def cpu_seconds():
            fields = open(f"/proc/{s.program.pid}/stat").read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        def cpu_over_a_second():
            start = cpu_seconds()
            time.sleep(1.5)
            return cpu_seconds() - start

        full = cpu_over_a_second()
        s.keys("alt+v", "s", "1")  # 1 MHz: the guest waits for its time
        time.sleep(0.3)
        s.keys("alt+v", "s")
        s.screenshot(keep="speed-menu")
        s.keys("Escape", "Escape")
        slow = cpu_over_a_second()
        self.assertLess(slow * 3, full, f"1 MHz used {slow:.2f} s of processor time, full speed {full:.2f} s")
        s.keys("alt+v", "s", "p")
        time.sleep(0.3)
        self.assertGreater(cpu_over_a_second() * 3, full, "as fast as possible again")


class Preferences(DesktopTest):
    def open_dialog(self, s):
        s.keys("alt+d", "s")
        return s.find_window("^Preferences$")

    def test_a_colour_chosen_is_used_and_kept_for_the_next_start(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        dialog = self.open_dialog(s)
        window_test.run("xdotool", "windowfocus", "--sync", dialog, env=s.env)
        s.xdotool("mousemove", "--window", dialog, "170", "25", "click", "1")  # Colours
        time.sleep(0.3)
        s.keys("Down", "Return")  # Amber, below Green
        time.sleep(0.3)
        s.screenshot(keep="preferences")
        s.keys("Return")  # OK
        wait_until(lambda: not s.window_exists(dialog), "the dialog to close")
        self.focus_main(s)
        s.keys("k")
        s.wait_for_cursor((3, 30))
        image = s.screenshot(s.window, keep="amber")
        self.assertTrue(any(is_ink(p, AMBER) for p in image.cell(3, 29)), "the echo in amber")
        self.assertIn("colours:1", read_preferences(s.home))
        s.keys("alt+f", "x")
        s.wait_exit()
        s.close(keep_home=True)
        t = self.start("amber-again", home=s.home, banner=lambda image: shows(image, AMBER_HIGHLIGHT))
        t.wait_for_cursor((3, 29))
        t.keys("k")
        image = t.wait_for_cursor((3, 30))
        self.assertTrue(any(is_ink(p, AMBER) for p in image.cell(3, 29)), "amber at the next start")

    def test_a_font_or_key_map_that_cannot_be_used_is_refused(self):
        s = self.session
        s.wait_for_cursor((3, 29))
        # (field, its place in the dialog, the value)
        faulty = os.path.join(s.dir, "faulty.keymap")
        with open(faulty, "w") as f:
            f.write('Upp "x"\n')
        table = [("font", (200, 59), "No Such Font At All"),
                 ("key map", (200, 161), os.path.join(s.dir, "missing.keys")),
                 ("key map with a fault", (200, 161), faulty)]
        for name, (x, y), value in table:
            with self.subTest(name):
                dialog = self.open_dialog(s)
                window_test.run("xdotool", "windowfocus", "--sync", dialog, env=s.env)
                s.xdotool("mousemove", "--window", dialog, str(x), str(y), "click", "1")
                s.keys("ctrl+a")
                s.xdotool("type", "--delay", "30", value)
                s.keys("Return")
                s.answer("Preferences Not Kept", "Return", keep=f"refused-{name.replace(' ', '-')}")
                self.assertTrue(s.window_exists(dialog), "the dialog stays open to mend it")
                s.keys("Escape")
                wait_until(lambda: not s.window_exists(dialog), "the dialog to close")
                self.assertNotIn(value, read_preferences(s.home))
                self.focus_main(s)

    def test_custom_colours_from_the_preferences(self):
        self.session.close()
        home = window_test.tempfile.mkdtemp(prefix="vorn-fltk-home-")
        blue, orange = (0x33, 0x66, 0xCC), (0xFF, 0x80, 0x20)
        write_preferences(home, colours=3, custom_normal=0x3366CC, custom_highlight=0xFF8020)
        s = self.start("custom", home=home, banner=lambda image: shows(image, orange))
        s.wait_for_cursor((3, 29))
        s.keys("k")
        image = s.wait_for_cursor((3, 30))
        self.assertTrue(any(is_ink(p, blue) for p in image.cell(3, 29)), "the echo in the custom colour")

    def test_kept_preferences_shape_the_start(self):
        self.session.close()
        home = window_test.tempfile.mkdtemp(prefix="vorn-fltk-home-")
        keymap = os.path.join(home, "mine.keymap")
        with open(keymap, "w") as f:
            f.write('# the format of --keymap\nF2 "hi!"\n')
        write_preferences(home, colours=2, fullscreen=1, paste_pace_ms=100, keymap=keymap)
        s = self.start("kept", home=home, banner=lambda image: shows(image, WHITE), fullscreen=True)
        # Ten keys a tenth of a second apart at least.
        started = time.time()
        s.paste("abcdefghij", keys=["ctrl+shift+v"])
        s.wait_for_text(lambda shown: any("ABCDEFGHIJ" in l for l in shown), "the paste's echo")
        self.assertGreaterEqual(time.time() - started, 0.85)
        # The key map's bytes reach the guest as written, CapSwitch or not.
        s.keys("F2")
        s.wait_for_text(lambda shown: any("ABCDEFGHIJhi!" in l for l in shown), "the key map's text")
        image = s.screenshot(s.window, keep="white-fullscreen")
        self.assertTrue(shows(image, GREY), "the echo in the white scheme")
        self.assertFalse(shows(image, GREEN), "nothing in the green of the default scheme")


def main():
    window_test.run_tests(("--program", True), ("--guest", True), ("--demo", False), ("--xdnd-drop", True),
                          ("--shots", True))


if __name__ == "__main__":
    main()
