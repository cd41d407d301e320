#!/usr/bin/env python3
"""The one command line in the window: vorn opens the window where a display opens and stays
headless when told, and vorn-fltk acts on the options (a drive mounted from the start, the
transcript, a mode switched off, the time limit). Uses the sessions of window_test.py.

Usage: options_test.py --program VORN_FLTK --vorn VORN --guest ECHO.BIN --demo DEMO_DIR --shots DIR
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import window_test
from window_test import SECTOR_MARK, Session, start_xvfb

ARGS = None


class OneCommand(unittest.TestCase):
    def test_vorn_opens_the_window_where_a_display_opens(self):
        s = Session("vorn-picks-the-window", ARGS.guest, program=ARGS.vorn)
        try:
            s.send_close(s.window)
            self.assertEqual(s.wait_exit(), 0)
        finally:
            s.close()

    def test_a_display_changes_nothing_for_headless_help_and_bad_options(self):
        xvfb, display = start_xvfb()
        directory = tempfile.mkdtemp(prefix="vorn-options-")
        shutil.copy(ARGS.guest, os.path.join(directory, "vorn.bin"))
        env = dict(os.environ, DISPLAY=display)
        try:
            for program in (ARGS.vorn, ARGS.program):
                name = os.path.basename(program)
                # Each would hang in a window that nobody closes, and fail by the timeout.
                for options, status, shown in [(["--headless"], 0, "Win95 Vorn emulation"),
                                               (["--help"], 0, "--transcript FILE"),
                                               (["--version"], 0, "Version 1.33"),
                                               (["--capswitch", "maybe"], 3, "")]:
                    with self.subTest(program=name, options=options):
                        done = subprocess.run([program, *options], cwd=directory, env=env, input="hi",
                                              capture_output=True, text=True, timeout=30)
                        self.assertEqual(done.returncode, status, done.stderr)
                        self.assertIn(shown, done.stdout)
        finally:
            xvfb.terminate()
            xvfb.wait()
            shutil.rmtree(directory, ignore_errors=True)


class WindowOptions(unittest.TestCase):
    def test_mount_transcript_and_capswitch_off(self):
        outside = tempfile.mkdtemp(prefix="vorn-options-")
        self.addCleanup(shutil.rmtree, outside, True)
        own = os.path.join(outside, "own.dsk")
        shutil.copy(os.path.join(ARGS.demo, "demo.dsk"), own)
        log = os.path.join(outside, "log.txt")
        s = Session("window-options", ARGS.demo,
                    options=["--mount", f"1={own}", "--transcript", log, "--capswitch", "off"])
        try:
            # startup.txt types HELP first; the keys go in once its answer is done.
            def at_prompt(image):
                where = image.cursor()
                return where is not None and where[0] > 4 and where[1] == 2
            row, _ = s.wait_for(at_prompt, "the prompt").cursor()
            s.xdotool("type", "--delay", "60", "fill 1 0 1 41")
            s.keys("Return")
            s.wait_for(lambda image: image.cursor() == (row + 2, 2), "the prompt after the answer")
            s.xdotool("type", "--delay", "60", "exit")
            s.keys("Return")
            self.assertEqual(s.wait_exit(), 0, s.program.stderr.read())
        finally:
            s.close()
        with open(own, "rb") as f:
            self.assertEqual(f.read(256), b"\x41" * 256, "drive 1 was not the mounted file")
        with open(log) as f:
            text = f.read()
        self.assertIn("> fill 1 0 1 41\n", text)  # as typed: CapSwitch was off
        self.assertIn("Emulator: Drive #1 Was Changed --- Rewritten\n", text)

    def test_max_seconds_ends_as_a_closed_window_with_status_2(self):
        s = Session("max-seconds", ARGS.guest, options=["--max-seconds", "2"])
        try:
            self.assertEqual(s.wait_exit(timeout=15), 2)
            with open(s.disk_path, "rb") as f:
                self.assertTrue(f.read().startswith(SECTOR_MARK), "the changes were not kept")
        finally:
            s.close()


def main():
    window_test.run_tests(("--program", True), ("--vorn", True), ("--guest", True), ("--demo", True),
                          ("--shots", True))


if __name__ == "__main__":
    main()
