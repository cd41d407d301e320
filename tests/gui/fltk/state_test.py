#!/usr/bin/env python3
"""Saved states in the window: File > Save State... writes the whole machine while the guest runs
on, and File > Load State... brings it back, screen and drive changes included; a load over a
drive's unsaved changes is refused and changes nothing. Uses the sessions of window_test.py.

Usage: state_test.py --program VORN_FLTK --demo DEMO_DIR --shots DIR
"""
import os
import unittest

import window_test
from window_test import Session

ARGS = None


class StateMenu(unittest.TestCase):
    def menu_file(self, s, letter, name):
        """File > the item with mnemonic `letter`; answers its dialog with the file `name`."""
        s.keys("alt+f")
        s.keys(letter)
        s.choose_file("(Save|Load) State", name)
        window_test.run("xdotool", "windowfocus", "--sync", s.window, env=s.env)

    def type_line(self, s, text):
        s.xdotool("type", "--delay", "40", text)
        s.keys("Return")

    def test_save_then_load_brings_the_machine_back(self):
        s = Session("state-menu", ARGS.demo)
        try:
            s.wait_for_text(lambda lines: any(l.startswith("ABORT") for l in lines), "the HELP list")
            self.type_line(s, "mount demo.dsk 1")
            self.type_line(s, "fill 1 2 5 aa")
            saved = s.wait_for_text(lambda l: any("filled with AA" in x for x in l), "the FILL")
            state = os.path.join(s.home, "mine.state")  # the home outlives this session
            self.menu_file(s, "t", state)
            s.wait_for_text(lambda l: os.path.exists(state), "the state file")
            self.type_line(s, "echo later")
            s.wait_for_text(lambda l: "LATER" in l, "the echo")

            # Unsaved changes on drive 1: the load is refused, nothing changes.
            self.menu_file(s, "l", state)
            s.find_window("^Load State$")
            s.screenshot(keep="load-refused")
            s.keys("Return")
            lines = s.wait_for_text(lambda l: "LATER" in l, "the screen as it was")
            self.assertIn("LATER", lines)

            # Abort's changes are gone; a fresh window loads the state: the screen as saved, the
            # FILL there to read, and Exit writes it to the disk.
            s.keys("alt+f")
            s.keys("a")
            s.answer_abort("d")
            s.wait_exit()
            with open(os.path.join(s.dir, "demo.dsk"), "rb") as f:
                f.seek((2 * 10 + 5 - 1) * 256)
                self.assertNotEqual(f.read(256), b"\xaa" * 256, "Abort wrote the FILL back")
        finally:
            s.close(keep_home=True)

        t = Session("state-load", ARGS.demo, options=["--load-state", state], home=s.home)
        try:
            shown = t.wait_for_text(lambda l: any("filled with AA" in x for x in l), "the saved screen")
            self.assertEqual([l for l in shown if l.strip()], [l for l in saved if l.strip()])
            self.type_line(t, "exit")
            self.assertEqual(t.wait_exit(), 0)
            with open(os.path.join(t.dir, "demo.dsk"), "rb") as f:
                f.seek((2 * 10 + 5 - 1) * 256)
                self.assertEqual(f.read(256), b"\xaa" * 256, "the state's FILL was not written back")
        finally:
            t.close()


def main():
    window_test.run_tests(("--program", True), ("--demo", True), ("--shots", True))


if __name__ == "__main__":
    main()
