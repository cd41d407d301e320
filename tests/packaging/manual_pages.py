#!/usr/bin/env python3
"""Every option a program's --help prints is in its manual page, and every option the page
names is one --help prints; vorn's page gives the menu letters and exit statuses --help gives;
and the manual in docs/ agrees: docs/vorn.md's option table lists vorn's options and no other, and
each tool's page names every option its --help prints, its synopsis lines no other.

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


def section(text, start, end):
    """The text from START up to the first END after it ("" when START is missing)."""
    at = text.find(start)
    if at < 0:
        return ""
    stop = text.find(end, at + len(start))
    return text[at:stop if stop >= 0 else len(text)]


def menu_and_statuses(bin_dir, man):
    """The menu letters and the exit statuses vorn --help gives are the ones its page gives."""
    help_text = subprocess.run([os.path.join(bin_dir, "vorn"), "--help"], capture_output=True,
                               text=True, timeout=30).stdout.replace("\n", " ")
    with open(os.path.join(man, "vorn.1")) as f:
        page = f.read()
    help_menu = section(help_text, "Menu (terminal):", "  ")
    page_menu = section(page, '.SH "THE MENU KEY"', "\n.SH")
    letters_help = set(re.findall(r"(?:then|,) ([a-z]) [A-Za-z]", help_menu))
    letters_page = set(re.findall(r"^\.B ([a-z])$", page_menu, re.M))
    help_exit = section(help_text, "Exit status:", "  ")
    page_exit = section(page, '.SH "EXIT STATUS"', "\n.SH")
    statuses_help = set(re.findall(r"(?:[:,]) (\d+(?:\+N)?) ", help_exit))
    statuses_page = set(re.findall(r"(?:^|; )(\d+(?:\+N)?) ", page_exit, re.M))
    problems = []
    for what, in_help, in_page in [("menu letters", letters_help, letters_page),
                                   ("exit statuses", statuses_help, statuses_page)]:
        if not in_help or in_help != in_page:
            problems.append(f"vorn.1 and vorn --help give other {what}: "
                            f"--help {sorted(in_help)}, page {sorted(in_page)}")
    return problems


def docs_page(man, name):
    with open(os.path.join(man, "..", "..", "docs", name + ".md")) as f:
        return f.read()


def option_table(bin_dir, man):
    """docs/vorn.md's option table names every option vorn --help prints, and no other."""
    table = section(docs_page(man, "vorn"), "| Option | What it does |", "\n\n")
    in_table = {m for m in re.findall(r"`(--?[a-z][a-z-]*)", table)}
    in_help = help_options([os.path.join(bin_dir, "vorn")])
    return [f"docs/vorn.md's option table {what} {option}"
            for what, options in [("lacks", in_help - in_table), ("names", in_table - in_help)]
            for option in sorted(options)]


def tool_pages(tools):
    """Each tool's page in docs/ names every option its --help prints; its synopsis lines (the
    indented lines that start with the tool's name) name no other."""
    problems = []
    for page, text, in_help in tools:
        named = {m for span in re.findall(r"`([^`]*)`", text) for m in HELP_OPTION.findall(span)}
        named |= {m for line in text.splitlines() if line.startswith("    " + page)
                  for m in HELP_OPTION.findall(line)}
        synopsis = {m for line in text.splitlines() if line.startswith("    " + page + " ")
                    for m in HELP_OPTION.findall(line.split("#")[0])}
        problems += [f"docs/{page}.md lacks {option}, which --help prints"
                     for option in sorted(in_help - named)]
        problems += [f"docs/{page}.md's synopsis names {option}, which --help does not print"
                     for option in sorted(synopsis - in_help)]
    return problems


def main():
    man, bin_dir = sys.argv[1], sys.argv[2]
    disk = os.path.join(bin_dir, "vorn-disk")
    subcommands = ["create", "info", "dump", "get", "put", "diff", "resize"]
    checks = [
        ("vorn", [[os.path.join(bin_dir, "vorn")]]),
        ("vorn-asm", [[os.path.join(bin_dir, "vorn-asm")]]),
        ("vorn-dis", [[os.path.join(bin_dir, "vorn-dis")]]),
        ("vorn-disk", [[disk]] + [[disk, sub] for sub in subcommands]),
        ("vorn-test", [[os.path.join(bin_dir, "vorn"), "test"]]),
    ]
    failed = False
    tools = []
    for page, commands in checks:
        in_help = set()
        for command in commands:
            in_help |= help_options(command)
        if page != "vorn":
            tools.append((page, docs_page(man, page), in_help))
        in_page = page_options(os.path.join(man, page + ".1"))
        for option in sorted(in_help - in_page):
            print(f"{page}.1 lacks {option}, which --help prints")
            failed = True
        for option in sorted(in_page - in_help):
            print(f"{page}.1 names {option}, which --help does not print")
            failed = True
    for problem in menu_and_statuses(bin_dir, man) + option_table(bin_dir, man) + tool_pages(tools):
        print(problem)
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
