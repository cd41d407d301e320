#!/usr/bin/env python3
"""The browser page in headless Chromium: boot, keys, menu, the drive panel, the printer, and
the guest's files kept in IndexedDB across reloads.

Usage: page_test.py --web BUILD/web [--shots DIR] [unittest arguments, e.g. a class name]
"""
import argparse
import base64
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

WEB = None
SHOTS = None
SECTOR = 256
SECTORS_PER_TRACK = 10  # the demo disk's geometry


def sector(image, track, number):
    offset = (track * SECTORS_PER_TRACK + number - 1) * SECTOR
    return image[offset:offset + SECTOR]


class PageCase(unittest.TestCase):
    """One browser with a fresh profile per test; the page served from the build."""

    def setUp(self):
        self.server = browser.serve(WEB)
        self.address = self.server.__enter__()
        self.browser = browser.Browser()
        self.work = tempfile.mkdtemp(prefix="vorn-page-test-")

    def tearDown(self):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.browser.screenshot(os.path.join(SHOTS, f"{self.id().split('.')[-1]}.png"))
        self.browser.close()
        self.server.__exit__(None, None, None)
        shutil.rmtree(self.work, ignore_errors=True)

    def open(self):
        self.browser.open(self.address)
        self.browser.wait_for_screen("\n>")

    def image_file(self, name):
        """A copy of the demo disk under `name`, to choose in the drive panel."""
        path = os.path.join(self.work, name)
        shutil.copy(os.path.join(WEB, "demo", "demo.dsk"), path)
        with open(path, "rb") as f:
            return path, f.read()

    def mount(self, drive, path):
        self.browser.choose_file(f"#drive-file-{drive}", path)
        name = os.path.basename(path)
        self.browser.wait_until(
            f"document.querySelector('[data-drive=\"{drive}\"] .drive-file').textContent "
            f"=== '{name}'")

    def drop(self, selector, name, data):
        """Drops a file on an element, as dragging it from the desktop does."""
        self.browser.js("""
            const bytes = Uint8Array.from(atob(arguments[2]), (c) => c.charCodeAt(0));
            const data = new DataTransfer();
            data.items.add(new File([bytes], arguments[1]));
            const target = document.querySelector(arguments[0]);
            for (const type of ['dragover', 'drop'])
              target.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true,
                                                        cancelable: true}));""",
                        selector, name, base64.b64encode(data).decode())

    def ended(self):
        self.browser.wait_until("!window.vornPage.running")
        self.browser.wait_saved()

    def stored_file(self, name):
        return self.browser.download(f".file-download[data-name='{name}']", name)


class Boot(PageCase):
    def test_demo_prompt_then_help_lists_the_commands(self):
        self.open()
        self.assertIn("vorn demo monitor", self.browser.screen())
        self.browser.type("help\n")
        self.browser.wait_for_screen("> HELP\nCommands, in either case:")
        for command in ("MOUNT file d", "FILL d t s byte", "EXIT", "ABORT"):
            self.assertIn(command, self.browser.screen())

    def test_a_short_system_image_is_refused_and_the_demo_comes_back(self):
        self.open()
        short = os.path.join(self.work, "vorn.bin")
        with open(short, "wb") as f:
            f.write(b"VORN" + bytes(100))
        self.browser.choose_file("#system-file", short)
        self.browser.wait_until(
            "document.getElementById('status').textContent.includes('too short')")
        self.assertFalse(self.browser.js("return window.vornPage.running"))
        self.browser.click("#demo-system")
        self.browser.wait_for_screen("vorn demo monitor")


class Disks(PageCase):
    def test_exit_writes_back_and_a_reload_keeps_it(self):
        self.open()
        path, original = self.image_file("mine.dsk")
        self.mount(1, path)
        self.browser.type("fill 1 2 5 aa\n")
        self.browser.wait_until(
            "document.querySelector('[data-drive=\"1\"] .drive-changed').textContent "
            "=== 'unsaved changes'")
        # The drive's current image already holds the change; the stored file does not yet.
        current = self.browser.download("[data-drive='1'] .drive-download", "mine.dsk")
        self.assertEqual(sector(current, 2, 5), b"\xaa" * SECTOR)
        self.assertEqual(self.stored_file("mine.dsk"), original)

        self.browser.menu("Exit")
        self.ended()
        self.assertIn("Drive #1 Was Changed --- Rewritten", self.browser.screen())
        saved = self.stored_file("mine.dsk")
        self.assertEqual(sector(saved, 2, 5), b"\xaa" * SECTOR)
        self.assertEqual(saved[:2 * SECTORS_PER_TRACK * SECTOR],
                         original[:2 * SECTORS_PER_TRACK * SECTOR])

        self.browser.driver.refresh()
        self.open()
        self.assertEqual(self.stored_file("mine.dsk"), saved)
        self.browser.type("mount mine.dsk 2\nread 2 2 5\n")
        self.browser.wait_for_screen("AA AA AA AA")

    def test_abort_drops_the_changes(self):
        self.open()
        path, original = self.image_file("keep.dsk")
        self.mount(0, path)
        self.browser.type("fill 0 3 1 bb\n")
        self.browser.wait_for_screen("\n> ")
        self.browser.menu("Abort")
        self.ended()
        self.assertIn("Drive #0 *Changed* ----- All Changes Lost", self.browser.screen())
        self.assertEqual(self.stored_file("keep.dsk"), original)
        self.browser.driver.refresh()
        self.open()
        self.assertEqual(self.stored_file("keep.dsk"), original)

    def test_closing_the_page_writes_back(self):
        self.open()
        path, _ = self.image_file("close.dsk")
        self.mount(0, path)
        self.browser.type("fill 0 4 2 dd\n")
        self.browser.wait_until(
            "document.querySelector('[data-drive=\"0\"] .drive-changed').textContent !== ''")
        self.browser.wait_until("window.vornPage.unsavedTimer === null")
        self.browser.wait_saved()
        self.browser.driver.refresh()
        self.open()
        self.assertIn("close.dsk", self.browser.js(
            "return document.getElementById('status').textContent"))
        self.assertEqual(sector(self.stored_file("close.dsk"), 4, 2), b"\xdd" * SECTOR)

    def test_flush_writes_back_and_the_machine_goes_on(self):
        self.open()
        path, _ = self.image_file("flush.dsk")
        self.mount(3, path)
        self.browser.type("fill 3 1 1 cc\n")
        self.browser.wait_until(
            "document.querySelector('[data-drive=\"3\"] .drive-changed').textContent !== ''")
        self.browser.menu("Flush")
        self.browser.wait_for_screen("Drive #3 Was Changed --- Rewritten")
        self.browser.wait_saved()
        self.assertTrue(self.browser.js("return window.vornPage.running"))
        self.assertEqual(sector(self.stored_file("flush.dsk"), 1, 1), b"\xcc" * SECTOR)


class Drops(PageCase):
    def test_a_dropped_image_mounts_and_a_dropped_system_restarts(self):
        self.open()
        _, image = self.image_file("dropped.dsk")
        self.drop("[data-drive='2']", "dropped.dsk", image)
        self.browser.wait_until(
            "document.querySelector('[data-drive=\"2\"] .drive-file').textContent "
            "=== 'dropped.dsk'")
        self.browser.type("fill 2 1 3 5a\n")
        self.browser.wait_for_screen("filled with 5A")
        with open(os.path.join(WEB, "demo", "vorn.bin"), "rb") as f:
            system = f.read()

        self.browser.js("window.vornPage.promptMs = null")
        self.drop("#system", "other.bin", system)
        # The old machine ends as Exit ends it, so the change is kept, and the new one starts.
        self.browser.wait_until("window.vornPage.promptMs !== null")
        self.browser.wait_saved()
        self.assertIn("vorn demo monitor", self.browser.screen())
        changed = self.stored_file("dropped.dsk")
        self.assertEqual(sector(changed, 1, 3), b"\x5a" * SECTOR)
        self.assertEqual(self.stored_file("vorn.bin"), system)

        # A file of a stored name but other contents is kept beside it, never over it: here
        # the system image, and the image the guest has changed. The same contents again are
        # the stored file.
        for name, kept_as in (("vorn.bin", "vorn-1.bin"), ("dropped.dsk", "dropped-1.dsk"),
                              ("vorn.bin", "vorn-1.bin")):
            self.drop("[data-drive='3']", name, image)
            self.browser.wait_until(
                "document.querySelector('[data-drive=\"3\"] .drive-file').textContent "
                f"=== '{kept_as}'")
        self.assertEqual(self.stored_file("vorn.bin"), system)
        self.assertEqual(self.stored_file("dropped.dsk"), changed)


class Keys(PageCase):
    # (key, ctrl, alt, byte or -1): as the desktop window delivers them.
    KEYS = [
        ("a", False, False, 0x61), ("A", False, False, 0x41), ("\u00e9", False, False, 0xE9),
        ("\u20ac", False, False, -1), ("Enter", False, False, 0x0D), ("Enter", True, False, 0x0A),
        ("Backspace", False, False, 0x08), ("Backspace", True, False, 0x7F),
        ("Tab", False, False, 0x09), ("Tab", True, False, -1), ("Escape", False, False, 0x1B),
        ("Delete", False, False, -1), ("ArrowUp", False, False, -1), ("F1", False, False, -1),
        ("c", True, False, 0x03), ("Z", True, False, 0x1A), ("]", True, False, 0x1D),
        ("1", True, False, -1), ("x", False, True, -1),
    ]

    def test_key_table(self):
        self.open()
        for key, ctrl, alt, want in self.KEYS:
            got = self.browser.js("return window.vornPage.consoleCharForKey(...arguments);",
                                  key, ctrl, alt)
            self.assertEqual(got, want, f"key {key!r} ctrl={ctrl} alt={alt}")

    def test_altgr_chooses_the_character(self):
        self.open()
        self.browser.js("""
            const e = new KeyboardEvent('keydown', {key: '@', ctrlKey: true, altKey: true,
                                                    modifierAltGraph: true, bubbles: true});
            document.dispatchEvent(e);
            document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));""")
        self.browser.wait_for_screen("> @\n")

    def test_paste_is_typed_at_the_guests_pace(self):
        self.open()
        self.browser.js("""
            const data = new DataTransfer();
            data.setData('text/plain', 'echo first\\r\\necho second\\n');
            document.getElementById('terminal').dispatchEvent(
                new ClipboardEvent('paste', {clipboardData: data, bubbles: true}));""")
        self.browser.wait_for_screen("> ECHO SECOND\nSECOND")
        self.assertIn("> ECHO FIRST\nFIRST", self.browser.screen())


class Menu(PageCase):
    def test_toggles_show_their_state_and_about_stops_the_guest(self):
        self.open()
        pressed = "return document.querySelector('[data-cmd=\"40011\"]').getAttribute('aria-pressed')"
        self.assertEqual(self.browser.js(pressed), "true")
        self.browser.menu("CapSwitch")
        self.assertEqual(self.browser.js(pressed), "false")
        self.browser.type("echo Mixed\n")
        self.browser.wait_for_screen("\nMixed\n")
        self.browser.menu("About...")
        self.assertIn("Version 1.33 - May 31st, 1996",
                      self.browser.js("return document.getElementById('about').textContent"))
        self.assertTrue(self.browser.js("return window.vornPage.paused"))
        self.browser.click("#about button")
        self.browser.type("echo after\n")
        self.browser.wait_for_screen("\nafter\n")

    def test_reset_brings_the_prompt_back(self):
        self.open()
        self.browser.menu("Reset")
        self.browser.wait_for_screen("Reset\n>")


class Printer(PageCase):
    def test_printed_lines_are_collected_and_downloadable(self):
        self.open()
        self.browser.type("print one\nprint two\n")
        self.browser.wait_until("document.getElementById('printer').textContent.includes('TWO')")
        text = self.browser.download("#printer-download", "printer.txt")
        self.assertIn(b"ONE\r\n", text)
        self.assertIn(b"TWO\r\n", text)


class Appearance(PageCase):
    def colours(self):
        """The distinct colours of the canvas, drawn at its own resolution."""
        return set(map(tuple, self.browser.js("""
            const c = document.getElementById('cells');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            const seen = new Map();
            for (let i = 0; i < d.length; i += 4) seen.set(d[i] << 16 | d[i + 1] << 8 | d[i + 2], 1);
            return [...seen.keys()].map((k) => [k >> 16, (k >> 8) & 255, k & 255]);""")))

    def test_colours_cursor_and_scaling(self):
        self.open()
        colours = self.colours()
        for colour in ((0, 255, 0), (255, 0, 0), (4, 0, 0)):
            self.assertIn(colour, colours)
        # The canvas fills the window's width with whole device pixels per cell.
        small = self.browser.js("return document.getElementById('cells').width")
        self.browser.driver.set_window_size(1900, 1200)
        self.browser.wait_until(f"document.getElementById('cells').width > {small}")
        width = self.browser.js("return document.getElementById('cells').width")
        self.assertEqual(width % 80, 0)
        # Twice the device pixels per page pixel (a zoom, a dense screen): twice the canvas.
        self.browser.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 1280, "height": 900, "deviceScaleFactor": 2, "mobile": False})
        self.browser.wait_until("window.devicePixelRatio === 2")
        self.browser.wait_until("document.getElementById('cells').width === "
                                "2 * parseFloat(document.getElementById('cells').style.width)")


def main():
    global WEB, SHOTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", required=True)
    parser.add_argument("--shots")
    args, rest = parser.parse_known_args()
    WEB, SHOTS = os.path.abspath(args.web), args.shots
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
