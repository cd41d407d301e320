#!/usr/bin/env python3
"""Every command the manual shows is run, as a reader would type it, and does what it says.

The commands are the indented code lines of README.md and docs/*.md. A line that names its
arguments in capitals (`vorn-disk info FILE [--json]`) is a synopsis, not a command. The lines of
one page run in order in one scratch directory (HOME and the XDG directories inside it, `build`
a link to the build tree, its programs first on PATH, no display, standard input empty), each
must end with status 0. A ```asm block after a line that ends "`NAME`:" is written to NAME
first (a ```vt block, a test file, too), so a page's example program is there for its commands. Commands that cannot run inside
./test are listed in NOT_HERE with the test that runs them; that test must exist.
README's screen capture must be what the command above it prints.

Usage: commands_test.py SOURCE_DIR BUILD_DIR
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Command -> the ctest test (or the script) that runs it instead.
NOT_HERE = {
    "./run": "packaging.first_hour",
    "./test": "CI: .ci/run runs ./test on a fresh clone",
    "./run --web": "web_page.Boot (the page in headless Chromium; ./run --web serves until stopped)",
    "cd build && cpack -G DEB": "packaging.deb",
    "sudo apt-get install ./packages/vorn_1.33_amd64.deb": "packaging.deb",
    "cmake --build build --target win32_zip": "win32.zip (it builds and unpacks the zip)",
    "cd build/demo && /usr/lib/wine/wine64 ../win32/vorn.exe": "win32.demo (the demo under Wine)",
    "fuzz/run 60": "CI: ./test runs every fuzz target for 10 s",
    "fuzz/soak 10": "by hand: ten minutes, longer than ./test allows",
    "fuzz/soak --kill-loop 300": "by hand: longer than ./test allows",
    "bench/run": "bench_figures_smoke (bench/run's figures, each once)",
    "bench/run --quick": "bench_figures_smoke",
    "build/vorn test -I build/guest-include examples/tests/monitor.vt":
        "Runner.TheMonitorSuitePassesTheSameEveryRunAndInParallel (the suite lives in the source tree)",
}
PROGRAMS = ("vorn", "build/", "printf", "cd ", "cmake", "cpack", "sudo", "./", "bench/", "fuzz/")
PLACEHOLDER = re.compile(r"(?<![-\w$/.])[A-Z][A-Z_]*\b|\[")


def code_lines(text):
    """(command, asm files) of a page: indented lines after a blank line, in order."""
    commands, files = [], {}
    lines = text.split("\n")
    previous_blank = True
    in_block = False
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(("```asm", "```vt")):
            before = [l for l in lines[:i] if l.strip()][-1:] or [""]
            name = re.search(r"`([^`]+)`[^`]*:\s*$", before[0])
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            if name:
                files[name.group(1)] = "\n".join(body) + "\n"
                commands.append(("write", name.group(1)))
        elif line.startswith("    ") and (in_block or previous_blank):
            in_block = True
            command = line.strip().split("  #")[0].rstrip()
            if command.startswith(PROGRAMS):
                commands.append(("run", command))
        else:
            in_block = False
        previous_blank = line.strip() == ""
        i += 1
    return commands, files


def main():
    source, build = (os.path.abspath(p) for p in sys.argv[1:3])
    known = subprocess.run(["ctest", "--test-dir", build, "-N"], capture_output=True,
                           text=True).stdout
    failures = []
    for page in ["README.md"] + sorted(glob.glob(os.path.join(source, "docs", "*.md"))):
        with open(os.path.join(source, page)) as f:
            text = f.read()
        name = os.path.relpath(os.path.join(source, page), source)
        commands, files = code_lines(text)
        scratch = tempfile.mkdtemp(prefix="vorn-docs-")
        try:
            os.symlink(build, os.path.join(scratch, "build"))
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env.update(HOME=scratch, XDG_DATA_HOME=os.path.join(scratch, "data"),
                       XDG_STATE_HOME=os.path.join(scratch, "state"),
                       PATH=build + os.pathsep + env.get("PATH", ""))
            for kind, what in commands:
                if kind == "write":
                    with open(os.path.join(scratch, what), "w") as f:
                        f.write(files[what])
                    continue
                if what in NOT_HERE:
                    covered = NOT_HERE[what]
                    test = covered.split(" ")[0]
                    if not covered.startswith(("CI:", "by hand:")) and \
                            not re.search(r"Test\s+#\d+: " + re.escape(test) + r"\b", known):
                        failures.append(f"{name}: `{what}` is said to be run by {test}, "
                                        "which ctest does not list")
                    continue
                if PLACEHOLDER.search(what.replace("$", "")) and not what.startswith("printf"):
                    continue  # a synopsis
                run = subprocess.run(["bash", "-c", what], cwd=scratch, env=env,
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                     timeout=120)
                if run.returncode != 0:
                    failures.append(f"{name}: `{what}` ended with {run.returncode}:\n"
                                    f"{run.stdout[-800:]}{run.stderr[-800:]}")
            if page == "README.md":
                failures += check_capture(text, scratch, env)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    print("FAIL" if failures else "PASS")
    return 1 if failures else 0


def check_capture(text, scratch, env):
    """README's ```text block is the screen the command named above it prints."""
    found = re.search(r"as `([^`]+)` prints it:\n\n```text\n(.*?)```", text, re.S)
    if not found:
        return ["README.md: no screen capture under \"as `COMMAND` prints it:\""]
    command, shown = found.group(1), found.group(2)
    run = subprocess.run(["bash", "-c", command], cwd=scratch, env=env,
                         capture_output=True, text=True, timeout=60)
    screen = [line for line in run.stdout.split("\n") if line.strip()]
    want = [line for line in shown.split("\n") if line.strip()]
    if run.returncode != 0 or screen[:len(want)] != want:
        return ["README.md's screen capture is not what `" + command + "` prints:\n" +
                "\n".join(screen[:len(want) + 2])]
    return []


if __name__ == "__main__":
    sys.exit(main())
