#!/usr/bin/env python3
"""Every option a program's --help prints is in its manual page, and every option the page
names is one --help prints.

Usage: manual_pages.py MAN_DIR BIN_DIR
"""
import os
import re
import subprocess
import sys

# Options as --help prints them: at the start of a word, after a blank, a comma, '[' or '|'.
HELP_OPTION = re.compile(r"(?:^|(?<=[\s,\[|(]))(--?[A-Za-z][A-Za-z0-9-]*)")
# Options in troff: dashes written \- (a plain '-' is a hyphen in a word).
PAGE_OPTION = re.compile(r"(?<![A-Za-z0-9])((?:\\-){1,2}[A-Za-z][A-Za-z0-9]*(?:(?:\\-|-)[A-Za-z0-9]+)*)")


def help_options(command):
    text = subprocess.run(command + ["--help"], capture_output=True, text=True, timeout=30).stdout
    return {m for m in HELP_OPTION.findall(text)}


def page_options(path):
    with open(path) as f:
        text = re.sub(r"\\f[BIRP]", "", f.read())  # font changes are not part of a word
    return {m.replace("\\-", "-").rstrip("-") for m in PAGE_OPTION.findall(text)}


def main():
    man, bin_dir = sys.argv[1], sys.argv[2]
    disk = os.path.join(bin_dir, "vorn-disk")
    subcommands = ["create", "info", "dump", "get", "put", "diff", "resize"]
    checks = [
        ("vorn", [[os.path.join(bin_dir, "vorn")]]),
        ("vorn-asm", [[os.path.join(bin_dir, "vorn-asm")]]),
        ("vorn-dis", [[os.path.join(bin_dir, "vorn-dis")]]),
        ("vorn-disk", [[disk]] + [[disk, sub] for sub in subcommands]),
    ]
    failed = False
    for page, commands in checks:
        in_help = set()
        for command in commands:
            in_help |= help_options(command)
        in_page = page_options(os.path.join(man, page + ".1"))
        for option in sorted(in_help - in_page):
            print(f"{page}.1 lacks {option}, which --help prints")
            failed = True
        for option in sorted(in_page - in_help):
            print(f"{page}.1 names {option}, which --help does not print")
            failed = True
    if os.path.exists(os.path.join(bin_dir, "vorn-fltk")):
        window = help_options([os.path.join(bin_dir, "vorn-fltk")])
        terminal = help_options([os.path.join(bin_dir, "vorn")])
        if window != terminal:
            print("vorn-fltk --help and vorn --help list other options:", sorted(window ^ terminal))
            failed = True
    print("FAIL" if failed else "PASS")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
