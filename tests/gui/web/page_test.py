#!/usr/bin/env python3
"""The browser page in headless Chromium: boot, keys, menu, the drive panel, the printer, the
guest's files kept in IndexedDB across reloads, links that set a machine up, saved states (also
through vorn itself), a phone's screen and key bar, the offline copy, the debugger panel.

Usage: page_test.py --web BUILD/web [--vorn BUILD/vorn] [--shots DIR] [unittest arguments]
"""
import argparse
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

WEB = None
VORN = None
SHOTS = None
SECTOR = 256
SECTORS_PER_TRACK = 10  # the demo disk's geometry


def sector(image, track, number):
    offset = (track * SECTORS_PER_TRACK + number - 1) * SECTOR
    return image[offset:offset + SECTOR]


class PageCase(unittest.TestCase):
    """One browser with a fresh profile per test; the page served from the build."""

    MOBILE = False

    def setUp(self):
        self.server = browser.serve(WEB)
        self.address = self.server.__enter__()
        self.browser = browser.Browser(mobile=self.MOBILE)
        self.work = tempfile.mkdtemp(prefix="vorn-page-test-")

    def tearDown(self):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.browser.screenshot(os.path.join(SHOTS, f"{self.id().split('.')[-1]}.png"))
        self.browser.close()
        if self.server:
            self.server.__exit__(None, None, None)
        shutil.rmtree(self.work, ignore_errors=True)

    def open(self):
        self.browser.open(self.address)
        self.browser.wait_for_screen("\n>")

    def reopen(self):
        self.browser.reload()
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

        self.reopen()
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
        self.reopen()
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
        self.reopen()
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
        ("Delete", False, False, 0x08), ("ArrowUp", False, False, -1), ("F1", False, False, -1),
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

    def test_a_key_map_gives_keys_their_bytes_on_the_keyboard_and_the_key_bar(self):
        self.open()
        # The key bar is there on phones and small screens; the taps are its buttons' own.
        def tap(selector):
            self.browser.js(f"document.querySelector('{selector}').click()")
        good = os.path.join(self.work, "mine.keymap")
        with open(good, "w") as f:
            f.write('F1 "echo mapped\\r"\nUp "echo up\\r"\nCtrl+Up "echo ctrl up\\r"\n')
        self.browser.choose_file("#keymap-file", good)
        self.browser.wait_until("document.querySelector('#keymap-keys button') !== null")
        labels = self.browser.js(
            "return [...document.querySelectorAll('#keymap-keys button')].map(b => b.textContent)")
        self.assertEqual(labels, ["\u2191", "F1"])
        press_f1 = "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'F1', bubbles: true}))"
        self.browser.js(press_f1)
        self.browser.wait_for_screen("> ECHO MAPPED\nMAPPED")
        tap("#keymap-keys button")
        self.browser.wait_for_screen("> ECHO UP\nUP")
        tap("#key-ctrl")
        tap("#keymap-keys button")
        self.browser.wait_for_screen("> ECHO CTRL UP\nCTRL UP")

        # A broken map is refused by name and the one in use stays.
        bad = os.path.join(self.work, "bad.keymap")
        with open(bad, "w") as f:
            f.write('Upp "x"\n')
        self.browser.choose_file("#keymap-file", bad)
        self.browser.wait_until(
            "document.getElementById('status').textContent.includes('bad.keymap was not taken')")
        self.assertIn("Upp", self.browser.js("return document.getElementById('status').textContent"))
        self.browser.wait_saved()

        # The next visit has it too; No Key Map takes it away.
        self.reopen()
        self.browser.js(press_f1)
        self.browser.wait_for_screen("> ECHO MAPPED\nMAPPED")
        self.browser.click("#keymap-clear")
        self.assertEqual(self.browser.js("return document.querySelectorAll('#keymap-keys button').length"), 0)
        self.browser.js(press_f1 + "; document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")
        self.browser.wait_for_screen("MAPPED\n>\n>")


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


class Links(PageCase):
    def test_a_type_link_shows_its_output(self):
        self.browser.open(self.address + "#type=echo%20from%20a%20link%0D")
        self.browser.wait_for_screen("> ECHO FROM A LINK\nFROM A LINK\n")

    def test_what_a_link_cannot_fetch_is_named_and_the_rest_still_applies(self):
        self.browser.open(self.address + "#image=missing.bin&mount2=nowhere/gone.dsk"
                          "&type=echo%20still%20here%0D")
        self.browser.wait_for_screen("> ECHO STILL HERE\nSTILL HERE\n")
        status = self.browser.js("return document.getElementById('status').textContent")
        for part in ("The system image could not be fetched from missing.bin (404",
                     "The demo system runs instead.",
                     "Drive 2's image could not be fetched from nowhere/gone.dsk (404"):
            self.assertIn(part, status)

    def test_a_link_sets_up_image_drives_modes_and_speed_in_memory_only(self):
        self.browser.open(self.address + "#image=demo&mount1=demo/demo.dsk&name1=work.dsk"
                          "&capswitch=off&speed=2&embed&type=read%201%200%201%0D")
        self.browser.wait_for_screen("> read 1 0 1\n")
        self.browser.wait_for_screen("\n>", 10)
        b = self.browser
        self.assertEqual(b.js("return document.querySelector('[data-drive=\"1\"] .drive-file')"
                              ".textContent"), "work.dsk")
        self.assertEqual(b.js("return document.querySelector('[data-cmd=\"40011\"]')"
                              ".getAttribute('aria-pressed')"), "false")
        self.assertEqual(b.js("return window.vornPage.module._web_speed()"), 2)
        self.assertFalse(b.js("return window.vornPage.stored"))
        self.assertEqual(b.js("return getComputedStyle(document.getElementById('menu')).display"), "none")
        self.assertIn("comes from a link", b.js("return document.getElementById('status').textContent"))

    def test_share_packs_a_changed_disk_and_the_link_brings_it_back(self):
        self.open()
        self.browser.type("mount demo.dsk 1\nfill 1 2 5 aa\n")
        self.browser.wait_for_screen("> FILL 1 2 5 AA\n")
        self.browser.wait_until("window.vornPage.module._web_drive_changed(1) === 1")
        self.browser.click("#share")
        self.browser.wait_until("document.getElementById('share-link').value.includes('#')")
        link = self.browser.js("return document.getElementById('share-link').value")
        self.assertIn("mount1=deflate:", link)
        self.assertIn("type=", link)
        self.assertEqual(self.browser.js("return document.getElementById('share-note').textContent"),
                         "Everything is in the link.")
        other = browser.Browser()
        try:
            other.open(link)
            other.wait_for_screen("\n>")
            other.type("read 1 2 5\n")
            other.wait_for_screen("0000: AA AA AA AA")
        finally:
            other.close()

    def test_a_state_link_resumes_that_machine(self):
        if not VORN:
            self.skipTest("no --vorn")
        state = os.path.join(WEB, "link-test.state")
        vorn_session(self.work, b"SET 3000 5A A5\r", ["--save-state", state])
        try:
            self.browser.open(self.address + "#state=link-test.state")
            self.browser.type("mem 3000 2\n")
            self.browser.wait_for_screen("3000: 5A A5")
        finally:
            os.remove(state)


def vorn_session(work, keys, args):
    """vorn headless on the demo guest in a directory of its own, typing `keys`; its screen."""
    guest = os.path.join(work, "guest")
    os.makedirs(guest, exist_ok=True)
    for name in ("vorn.bin", "demo.dsk"):
        shutil.copy(os.path.join(WEB, "demo", name), guest)
    run = subprocess.run([VORN, "--headless", "--dir", guest, "--max-seconds", "20"] + args,
                         input=keys, capture_output=True, timeout=60)
    return run.stdout.decode("latin-1") + run.stderr.decode("latin-1")


class States(PageCase):
    def test_a_state_from_the_page_loads_in_vorn_and_one_from_vorn_in_the_page(self):
        if not VORN:
            self.skipTest("no --vorn")
        self.open()
        self.browser.type("set 1000 ab cd\n")
        self.browser.wait_for_screen("SET 1000 AB CD\n>")
        state = self.browser.download("#download-state", "vorn.state")
        self.assertEqual(state[:8], b"VORNSTAT")
        path = os.path.join(self.work, "page.state")
        with open(path, "wb") as f:
            f.write(state)
        screen = vorn_session(self.work, b"MEM 1000 2\r", ["--load-state", path])
        self.assertIn("1000: AB CD", screen)

        desktop = os.path.join(self.work, "desktop.state")
        vorn_session(self.work, b"SET 2000 12 34\r", ["--save-state", desktop])
        self.browser.choose_file("#state-file", desktop)
        self.browser.wait_until("document.getElementById('status').textContent.includes('Resumed')")
        self.browser.type("mem 2000 2\n")
        self.browser.wait_for_screen("2000: 12 34")

    def test_a_reload_resumes_the_machine_unless_the_setting_is_off(self):
        self.open()
        # A machine nobody has touched is not kept: the next visit's boot gives the same.
        time.sleep(2.5)
        self.assertFalse(self.browser.js(
            "return window.vornPage.module.FS.analyzePath('/vorn/.resume.state').exists"))
        self.browser.type("set 1000 5a\n")
        self.browser.wait_for_screen("SET 1000 5A\n>")
        self.browser.wait_until("window.vornPage.keptMs !== null", 10)
        self.browser.wait_saved()
        self.browser.reload()
        self.browser.wait_until("document.getElementById('status').textContent"
                                ".includes('Resumed where the last visit left off')")
        self.assertIn("SET 1000 5A", self.browser.screen())
        self.browser.type("mem 1000 1\n")
        self.browser.wait_for_screen("1000: 5A")

        self.browser.click("#resume-setting")
        self.browser.wait_saved()
        self.browser.reload()
        self.browser.wait_for_screen("\n>")
        self.assertNotIn("MEM 1000 1", self.browser.screen())


class Phone(PageCase):
    MOBILE = True

    def test_the_key_bar_types_and_nothing_overflows_sideways(self):
        self.open()
        b = self.browser
        # A phone widens its layout to take in what is too wide (innerWidth grows with it), so
        # both are held to the width of the phone's screen.
        width = b.js("return [Math.max(document.documentElement.scrollWidth, window.innerWidth), "
                     "screen.width]")
        self.assertLessEqual(width[0], width[1], "the page is wider than the phone")
        canvas = b.js("return document.getElementById('cells').getBoundingClientRect().width")
        self.assertGreater(canvas, 0.9 * width[1], "the screen does not fill the width")
        self.assertTrue(b.js("return getComputedStyle(document.getElementById('keybar')).display !== 'none'"))
        field = b.driver.find_element(browser.By.ID, "soft-input")
        field.click()
        field.send_keys("echo tap")
        b.click("#keybar button[data-key='13']")
        b.wait_for_screen("> ECHO TAP\nTAP\n")
        # Sticky Ctrl: the next key is a control code (Ctrl-H erases as Backspace does).
        field.send_keys("echo ab")
        b.click("#key-ctrl")
        self.assertEqual(b.js("return document.getElementById('key-ctrl').getAttribute('aria-pressed')"), "true")
        field.send_keys("h")
        b.click("#keybar button[data-key='13']")
        b.wait_for_screen("\nA\n>")
        field.send_keys("help")
        b.click("#keybar button[data-key='13']")
        b.wait_until("window.vornPage.module._web_scrollback_kept() > 0")


class Offline(PageCase):
    def test_a_second_visit_starts_without_the_network(self):
        self.open()
        b = self.browser
        b.wait_until("navigator.serviceWorker.controller !== null", 20)
        b.wait_until("caches.has('vorn-page')", 20)
        b.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            caches.open('vorn-page').then((c) => c.keys()).then((keys) => {
              const poll = () => caches.open('vorn-page').then((c) => c.keys()).then((k) =>
                k.length >= 12 ? done() : setTimeout(poll, 50));
              poll();
            });""")
        self.server.__exit__(None, None, None)  # the network is gone
        self.server = None
        b.reload()
        b.wait_for_screen("\n>")
        self.assertNotIn("could not start", b.js("return document.getElementById('status').textContent"))


class Parity(PageCase):
    def test_copy_screen_scrollback_delete_and_speed(self):
        self.open()
        b = self.browser
        b.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"],
            "origin": self.address.rstrip("/")})
        b.click("#copy-screen")
        copied = b.driver.execute_async_script(
            "navigator.clipboard.readText().then(arguments[arguments.length - 1])")
        self.assertIn("vorn demo monitor", copied)
        # Delete erases as Backspace does.
        b.type("echo xy" + "\ue017" + "\n")
        b.wait_for_screen("\nX\n>")
        # The scrollback: rows that scrolled off come back with the wheel, a key returns.
        b.type("help\nhelp\n")
        b.wait_until("window.vornPage.module._web_scrollback_kept() > 10")
        b.js("document.getElementById('terminal').dispatchEvent(new WheelEvent('wheel', "
             "{deltaY: -100, bubbles: true, cancelable: true}))")
        b.wait_until("window.vornPage.back > 0")
        b.type("x")
        b.wait_until("window.vornPage.back === 0")
        # 1 MHz: the guest still answers, paced.
        b.js("const s = document.getElementById('speed'); s.value = '1'; "
             "s.dispatchEvent(new Event('change'))")
        self.assertEqual(b.js("return window.vornPage.module._web_speed()"), 1)
        b.type("\necho slow\n")
        b.wait_for_screen("> ECHO SLOW\nSLOW\n")

    def test_debugger_panel_breaks_steps_and_continues(self):
        self.open()
        b = self.browser
        b.click("#show-debugger")
        b.click("#debugger button[data-debug='break']")
        b.wait_until("document.getElementById('debug-view').textContent.includes('Stopped by the user')")
        view = b.js("return document.getElementById('debug-view').textContent")
        self.assertRegex(view, r"PC=[0-9A-F]{4} A=")
        self.assertIn(">", view)
        b.js("document.getElementById('debug-command').value = 'step'; "
             "document.getElementById('debug-form').requestSubmit()")
        b.wait_until("document.getElementById('debug-output').textContent.includes('> step')")
        self.assertRegex(b.js("return document.getElementById('debug-memory-view').textContent"),
                         r"^[0-9A-F]{4}  [0-9A-F]{2} ")
        b.click("#debugger button[data-debug='continue']")
        b.type("echo on\n")
        b.wait_for_screen("> ECHO ON\nON\n")


def main():
    global WEB, SHOTS, VORN
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", required=True)
    parser.add_argument("--shots")
    parser.add_argument("--vorn")
    args, rest = parser.parse_known_args()
    WEB, SHOTS = os.path.abspath(args.web), args.shots
    VORN = os.path.abspath(args.vorn) if args.vorn else None
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
