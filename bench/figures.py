#!/usr/bin/env python3
"""Runs every performance figure of vorn against one build and prints one table.

Usage: bench/figures.py BUILD_DIR [--quick] [--only GROUP,...]

BUILD_DIR holds slice_runner (bench/), vorn, vorn-fltk, vorn-asm, demo/ (the demo guest),
win32/vorn.exe, which runs under Wine (the Debian package wine64) when it is there, and web/, the
browser page, measured in headless Chromium by bench/web_page.py.
--quick runs each figure once with tiny sizes, so the harness itself keeps working; its values
mean nothing and no figure fails the run. Without it every figure is measured properly and the
exit status is 1 when any figure falls short of its target. --only runs just the groups named
(real, core, program, output, typed, idle, win32, startup, state, web, debugger).

BUILD_DIR/bench/debug_runner gives the debugger's figures (armed, tracing, the speed limit).

The core's figures come first for the real-style guests (bench/basic.asm, forth.asm,
compiled.asm and the demo monitor, run by slice_runner), then for the tight loops.
The whole-program guests are bench/compute.asm (the core's load/store/branch mix, COUNT rounds, then
exit) and bench/output.asm (LINES lines of 80 characters, then exit), assembled here.
"""
import contextlib
import fcntl
import gzip
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
LOOPS = ["load_store_branch", "memory_copy", "push_pull", "arithmetic"]
# The real-style guests (bench/guest_loops.h): judged first, against the tight loops above.
REAL_GUESTS = ["basic", "forth", "compiled", "monitor"]
ROUND_INSTRUCTIONS = 28723  # one round of bench/compute.asm
POLL_ROUND_INSTRUCTIONS = 29403  # one round of bench/compute_poll.asm
LINE_TEXT_LEN = 78
SCREEN_ROWS = 24
CLK_TCK = os.sysconf("SC_CLK_TCK")


class Table:
    def __init__(self):
        self.rows = []

    def add(self, name, value, target, ok):
        self.rows.append((name, value, target, ok))
        print(f"  {name}: {value} (target {target})", file=sys.stderr, flush=True)

    def show(self, quick):
        header = ("figure", "measured", "target", "result")
        lines = []
        for name, value, target, ok in self.rows:
            result = "-" if ok is None or quick else ("pass" if ok else "short")
            lines.append((name, value, target, result))
        widths = [max(len(r[i]) for r in lines + [header]) for i in range(4)]
        fmt = "  ".join("{:<%d}" % w for w in widths)
        print(f"host: {cpu_model()}, {os.cpu_count()} processors, load average "
              f"{os.getloadavg()[0]:.1f} at the end")
        print(fmt.format(*header))
        print(fmt.format(*("-" * w for w in widths)))
        for line in lines:
            print(fmt.format(*line))

    def all_pass(self):
        return all(ok is not False for _, _, _, ok in self.rows)


def assemble(build, work, name, define, value):
    source = os.path.join(work, f"{name}-{value}.asm")
    image = os.path.join(work, f"{name}-{value}.bin")
    with open(source, "w") as f:
        f.write(f"{define} EQU {value}\n INCLUDE {name}.asm\n")
    subprocess.run([os.path.join(build, "vorn-asm"), source, "-o", image, "-f", "image",
                    "-I", BENCH, "-I", os.path.join(build, "guest-include")], check=True)
    return image


def guest_dir(work, image, name):
    """A directory holding `image` as vorn.bin, as the window front ends want it."""
    directory = os.path.join(work, name)
    os.makedirs(directory, exist_ok=True)
    shutil.copy(image, os.path.join(directory, "vorn.bin"))
    return directory


def timed(cmd, **kw):
    start = time.perf_counter()
    proc = subprocess.run(cmd, **kw)
    return time.perf_counter() - start, proc


def peak_resident_mb(pid):
    """VmHWM: unlike the rusage of a child, it does not count the forking parent's pages."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


# ---- a pseudo-terminal, for --tty ----

class PtyRun:
    """vorn --tty on a pseudo-terminal of 80 x 26; a thread drains and keeps its output."""

    def __init__(self, cmd, cwd):
        self.output = bytearray()
        self.lock = threading.Lock()
        self.start = time.perf_counter()
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            os.execv(cmd[0], cmd)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 26, 80, 0, 0))
        self.pid, self.fd = pid, fd
        self.ended = None
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            if not data:
                break
            with self.lock:
                self.output += data

    def size(self):
        with self.lock:
            return len(self.output)

    def wait_for(self, text, since=0, timeout=5.0):
        deadline = time.perf_counter() + timeout
        while time.perf_counter() < deadline:
            with self.lock:
                if self.output.find(text, since) >= 0:
                    return time.perf_counter()
            time.sleep(0.0002)
        return None

    def send(self, data):
        os.write(self.fd, data)

    def wait(self, timeout=30.0):
        deadline = time.perf_counter() + timeout
        while time.perf_counter() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.ended = time.perf_counter()
                self.thread.join(2)
                return self.ended - self.start
            time.sleep(0.001)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        return None


# ---- an X server, for vorn-fltk ----

class Display:
    def __init__(self):
        self.proc = None
        self.name = None
        if not shutil.which("Xvfb"):
            return
        for number in range(91, 120):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            self.proc = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24",
                                          "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if self.proc.poll() is not None:
                    break  # another server took the number first
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    self.name = f":{number}"
                    return
                time.sleep(0.05)
            self.close()
            return

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def close(self):
        # Only the server this run started.
        if self.proc:
            self.proc.terminate()
            self.proc.wait()
            self.proc = None


def cpu_model():
    """The host's CPU as /proc/cpuinfo names it."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def slice_rate(build, loop, slices, runner="slice_runner", pin=None):
    """Guest instructions per second of one run of bench/slice_runner (or plain_runner, the
    plain C interpreter the core is measured against), on processor `pin` if given."""
    cmd = [os.path.join(build, "bench", runner), loop, str(slices)]
    if pin is not None and shutil.which("taskset"):
        cmd = ["taskset", "-c", str(pin)] + cmd
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    return float(out[3])


def quiet_processor():
    """The processor this run is allowed on that was least busy over a moment: the real-style
    guests and the loops they are set against are timed on one processor, side by side."""
    allowed = sorted(os.sched_getaffinity(0))

    def busy():
        with open("/proc/stat") as f:
            rows = [l.split() for l in f if l.startswith("cpu") and l[3].isdigit()]
        return {int(r[0][3:]): (sum(map(int, r[1:])) - int(r[4]) - int(r[5])) for r in rows}

    first = busy()
    time.sleep(0.3)
    second = busy()
    return min(allowed, key=lambda c: second.get(c, 0) - first.get(c, 0))


def host_instructions_per_guest(build, loop, slices):
    """Host instructions inside run_slice per guest instruction, counted by callgrind."""
    runner = os.path.join(build, "bench", "slice_runner")
    with tempfile.NamedTemporaryFile(suffix=".cg") as out:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}",
                        "--toggle-collect=run_slice()", runner, loop, str(slices)],
                       check=True, capture_output=True)
        with open(out.name) as f:
            summary = [l for l in f if l.startswith("summary:") or l.startswith("totals:")]
    return int(summary[-1].split()[1]) / (slices * 1700)


def spread(values, scale=1.0, digits=0):
    """ "median (lowest-highest)" of values times scale."""
    f = f"{{:.{digits}f}}"
    return (f.format(statistics.median(values) * scale) + " (" + f.format(min(values) * scale)
            + "-" + f.format(max(values) * scale) + ")")


# ---- figures ----

def real_guest_figures(table, build, quick):
    """The real-style guests beside the tight loops: each round runs every guest and every loop
    once, on one processor, so a change in the machine's load meets them all alike."""
    slices, runs = (1000, 1) if quick else (60000, 5)
    pin = None if quick else quiet_processor()
    names = REAL_GUESTS + LOOPS
    rates = {name: [] for name in names}
    for _ in range(runs):
        for name in names:
            rates[name].append(slice_rate(build, name, slices, pin=pin))
    loops_rate = statistics.median([statistics.median(rates[l]) for l in LOOPS])
    for guest in REAL_GUESTS:
        rate = statistics.median(rates[guest])
        table.add(f"core real-style {guest} (M guest instr/s, median of {runs}, spread)",
                  spread(rates[guest], 1e-6), ">= 1000", rate >= 1000e6)
    for guest in REAL_GUESTS:
        share = 100 * statistics.median(rates[guest]) / loops_rate
        table.add(f"core real-style {guest} / tight loops' median rate ({loops_rate / 1e6:.0f} M/s)",
                  f"{share:.0f}%", ">= 90%", share >= 90)
    count_slices = 200 if quick else 2000  # one round of the BASIC guest is about 140 slices
    for guest in REAL_GUESTS:
        per = host_instructions_per_guest(build, guest, count_slices)
        table.add(f"core real-style {guest} (host instr per guest instr, callgrind)", f"{per:.1f}",
                  "-", None)


def core_figures(table, build, quick):
    slices, runs = (1000, 1) if quick else (100000, 5)

    def rates_of(loop):
        return [slice_rate(build, loop, slices) for _ in range(runs)]

    # Core, plain, core, plain, ...: the plain C interpreter (bench/plain_core.c) on the same
    # loop, the yardstick the core must beat fourfold.
    core, plain = {}, {}
    for loop in LOOPS:
        core[loop], plain[loop] = [], []
        for _ in range(runs):
            core[loop].append(slice_rate(build, loop, slices))
            plain[loop].append(slice_rate(build, loop, slices, "plain_runner"))
        rate = statistics.median(core[loop])
        table.add(f"core {loop} (M guest instr/s, median of {runs}, spread)",
                  spread(core[loop], 1e-6), ">= 400", rate >= 400e6)
    for loop in LOOPS:
        times = statistics.median(core[loop]) / statistics.median(plain[loop])
        table.add(f"core {loop} / plain C interpreter (median of {runs} interleaved)",
                  f"{times:.1f}x (plain {spread(plain[loop], 1e-6)} M/s)", ">= 4x", times >= 4)
    # Not judged: NOP does nothing, so this is what one fetch, call and return per instruction
    # cost on this host, the ceiling of the loops above.
    table.add(f"core dispatch alone, NOP loop (M guest instr/s, median of {runs}, spread)",
              spread(rates_of("nops"), 1e-6), "-", None)
    count_slices = 20 if quick else 2000
    for loop in LOOPS:
        per = host_instructions_per_guest(build, loop, count_slices)
        table.add(f"core {loop} (host instr per guest instr, callgrind)", f"{per:.1f}", "<= 20",
                  per <= 20)


def whole_program(table, build, work, display, quick):
    # The plain compute guest, and one that polls the console once per 200 instructions (which
    # must not be taken for a guest waiting for a key).
    for guest, round_instructions, label in [
            ("compute", ROUND_INSTRUCTIONS, "compute guest"),
            ("compute_poll", POLL_ROUND_INSTRUCTIONS, "compute guest polling every 200")]:
        whole_program_guest(table, build, work, display, quick, guest, round_instructions, label)


def whole_program_guest(table, build, work, display, quick, guest, round_instructions, label):
    big = 50 if quick else 6000
    small_image = assemble(build, work, guest, "COUNT", 1)
    big_image = assemble(build, work, guest, "COUNT", big)
    runs = 1 if quick else 7
    core_slices = 1000 if quick else 100000
    vorn = os.path.join(build, "vorn")

    # Core, program, core, program, ...: each program run is set against the core run just
    # before it, so a change in the machine's load meets both. One program run is the time of
    # the big guest less that of the small one (start-up and ending cancel out).
    def shares(run_one):
        values, rates = [], []
        for _ in range(runs):
            core = slice_rate(build, "load_store_branch", core_slices)
            t_small = run_one(small_image)
            t_big = run_one(big_image)
            rate = (big - 1) * round_instructions / (t_big - t_small)
            values.append(100 * rate / core)
            rates.append(rate)
        return values, rates

    def headless(image):
        t, _ = timed([vorn, "--headless", "--image", image], stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, check=True)
        return t

    def tty(image):
        run = PtyRun([vorn, "--tty", "--image", image], work)
        t = run.wait()
        if t is None:
            raise RuntimeError("vorn --tty did not end")
        return t

    def fltk(image):
        directory = guest_dir(work, image, "fltk-" + guest)
        t, _ = timed([os.path.join(build, "vorn-fltk")], cwd=directory, env=display.env(),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=60)
        return t

    modes = [("headless", headless), ("tty", tty)]
    if display.name and os.path.exists(os.path.join(build, "vorn-fltk")):
        modes.append(("fltk", fltk))
    for name, run_one in modes:
        values, rates = shares(run_one)
        share = statistics.median(values)
        table.add(f"program {name}: {label} (% of core rate, median of {runs}, spread)",
                  f"{spread(values)}% ({statistics.median(rates) / 1e6:.0f} M/s)", ">= 90%",
                  share >= 90)


def typed_input_figures(table, build, work, quick):
    """Keys piped into a headless run of bench/keys.asm, which reads them as fast as it can: the
    rate is the difference of a long and a short input over the difference of their times, and
    the guest's count and sum of the keys must be right (none lost, none read twice)."""
    image = assemble(build, work, "keys", "KEYS", 0)
    vorn = os.path.join(build, "vorn")
    small, big = 1000, (20000 if quick else 2000000)
    runs = 1 if quick else 5
    pin = [] if quick or not shutil.which("taskset") else ["taskset", "-c", str(quiet_processor())]

    def run(n):
        keys = bytes(48 + i % 10 for i in range(n))
        path = os.path.join(work, f"keys-{n}.txt")
        with open(path, "wb") as f:
            f.write(keys + b".")
        with open(path, "rb") as f:
            t, proc = timed(pin + [vorn, "--headless", "--image", image], stdin=f, cwd=work,
                            capture_output=True, text=True, check=True, timeout=120)
        want = f"{n & 0xFFFF:04X} {sum(keys) & 0xFFFF:04X}"
        return t, want in proc.stdout

    rates, right = [], True
    for _ in range(runs):
        t_small, ok_small = run(small)
        t_big, ok_big = run(big)
        right = right and ok_small and ok_big
        rates.append((big - small) / max(t_big - t_small, 1e-6))
    rate = statistics.median(rates)
    table.add(f"typed input headless: keys piped in as fast as the guest reads them (keys/s, "
              f"median of {runs}, spread), count and sum {'right' if right else 'WRONG'}",
              spread(rates), ">= 1000000", rate >= 1e6 and right)


def expected_output_screen(lines):
    """The final screen of bench/output.asm: its last lines, a blank, the shutdown lines."""
    def text(n):
        first = n % 26
        letters = "".join(chr(65 + (first + i) % 26) for i in range(67))
        return f"LINE {n:05d} " + letters
    tail = ["", "Emulator Exiting Normally"] + [
        f"Emulator: Drive #{d} Not Logged In - No Action" for d in range(4)]
    shown = [text(n) for n in range(max(0, lines - (SCREEN_ROWS - len(tail))), lines)]
    return (shown + tail)[-SCREEN_ROWS:]


def output_figures(table, build, work, display, quick):
    lines = 300 if quick else 10000
    image = assemble(build, work, "output", "LINES", lines)
    want = expected_output_screen(lines)
    vorn = os.path.join(build, "vorn")
    runs = 1 if quick else 3

    times, screens = [], []
    for _ in range(runs):
        t, proc = timed([vorn, "--headless", "--image", image], stdin=subprocess.DEVNULL,
                        capture_output=True, text=True, check=True)
        times.append(t)
        screens.append(proc.stdout.split("\n")[:SCREEN_ROWS])
    right = all(s == want for s in screens)
    t = statistics.median(times)
    table.add(f"output headless: {lines} lines (s), final screen {'right' if right else 'WRONG'}",
              f"{t:.3f}", "<= 0.5", t <= 0.5 and right)

    # The terminal: time and bytes sent on a pseudo-terminal, the screen as tmux shows it.
    times, sent = [], []
    for _ in range(runs):
        run = PtyRun([vorn, "--tty", "--image", image], work)
        t = run.wait()
        times.append(t if t is not None else float("inf"))
        sent.append(len(run.output))
    t = statistics.median(times)
    right = tmux_screen(vorn, image, work) == want if shutil.which("tmux") else None
    table.add(f"output tty: {lines} lines (s), final screen "
              f"{ {True: 'right', False: 'WRONG', None: 'not checked'}[right] }",
              f"{t:.3f}", "<= 0.5", t <= 0.5 and right is not False)
    table.add(f"output tty: bytes sent to the terminal", f"{statistics.median(sent):.0f}",
              f"(output {lines * 80})", None)

    if display.name and os.path.exists(os.path.join(build, "vorn-fltk")):
        directory = guest_dir(work, image, "fltk-output")
        times = []
        for _ in range(runs):
            t, _ = timed([os.path.join(build, "vorn-fltk")], cwd=directory, env=display.env(),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                         timeout=60)
            times.append(t)
        t = statistics.median(times)
        table.add(f"output fltk: {lines} lines (s)", f"{t:.3f}", "<= 1", t <= 1)


def tmux_screen(vorn, image, work):
    """The top 24 rows of an 80 x 30 tmux pane after vorn --tty ran `image` to its end."""
    server = f"vorn-bench-{os.getpid()}"
    done = os.path.join(work, "tmux-done")
    if os.path.exists(done):
        os.remove(done)
    tmux = ["tmux", "-L", server, "-f", "/dev/null"]
    subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "30",
                           f"{vorn} --tty --image {image}; touch {done}; sleep 60"], check=True)
    try:
        for _ in range(600):
            if os.path.exists(done):
                break
            time.sleep(0.05)
        pane = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True, text=True,
                              check=True).stdout.split("\n")
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)
    return [row.rstrip() for row in pane[:SCREEN_ROWS]]


def idle_figures(table, build, work, display, quick):
    demo = os.path.join(build, "demo")
    seconds = 1.0 if quick else 10.0
    settle = 0.5 if quick else 1.5

    def measure(pid):
        time.sleep(settle)
        before = cpu_seconds(pid)
        time.sleep(seconds)
        return 100 * (cpu_seconds(pid) - before) / seconds

    vorn = os.path.join(build, "vorn")
    proc = subprocess.Popen([vorn, "--headless"], cwd=demo, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL)
    share = measure(proc.pid)
    peak = peak_resident_mb(proc.pid)
    proc.stdin.close()
    proc.wait(timeout=10)
    table.add(f"idle headless at the demo prompt (% of a core over {seconds:.0f} s)",
              f"{share:.1f}", "<= 1", share <= 1)
    table.add("resident memory headless, demo guest (MB, peak)", f"{peak:.1f}", "< 16",
              peak < 16)

    run = PtyRun([vorn, "--tty"], demo)
    run.wait_for(b"> ", timeout=5)
    share = measure(run.pid)
    peak = peak_resident_mb(run.pid)
    table.add("resident memory tty, demo guest (MB, peak)", f"{peak:.1f}", "< 16", peak < 16)
    table.add(f"idle tty at the demo prompt (% of a core over {seconds:.0f} s)",
              f"{share:.1f}", "<= 1", share <= 1)
    # A typed key until its echo is drawn; CapSwitch shows the q as Q, a letter the status line
    # never holds.
    delays = []
    for _ in range(3 if quick else 10):
        time.sleep(0.13)
        mark = run.size()
        sent = time.perf_counter()
        run.send(b"q")
        seen = run.wait_for(b"Q", since=mark, timeout=2)
        delays.append((seen - sent) * 1000 if seen else float("inf"))
    run.send(b"\x1dx")
    run.wait(timeout=10)
    worst = max(delays)
    table.add("key to screen, tty, idle guest (ms, worst of "
              f"{len(delays)}; median {statistics.median(delays):.1f})",
              f"{worst:.1f}", "<= 15", worst <= 15)

    if display.name and os.path.exists(os.path.join(build, "vorn-fltk")):
        proc = subprocess.Popen([os.path.join(build, "vorn-fltk")], cwd=demo, env=display.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        share = measure(proc.pid)
        peak = peak_resident_mb(proc.pid)
        proc.terminate()
        proc.wait(timeout=10)
        table.add(f"idle fltk at the demo prompt (% of a core over {seconds:.0f} s)",
                  f"{share:.1f}", "<= 1", share <= 1)
        table.add("resident memory fltk, demo guest (MB, peak)", f"{peak:.1f}", "(informative)",
                  None)


def wine_processes(prefix):
    """{pid: command name} of the processes running in the Wine prefix `prefix`."""
    found = {}
    marker = ("WINEPREFIX=" + prefix).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                name = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        found[int(entry)] = name.replace("\\", "/").rsplit("/", 1)[-1]
    return found


def win32_idle_figure(table, build, quick):
    """The Windows program at the demo prompt under Wine: its own share of a core, judged, and
    that of Wine's own processes beside it (wineserver, the desktop), which only show."""
    exe = os.path.join(build, "win32", "vorn.exe")
    if not os.path.exists(exe) or not shutil.which("Xvfb") or not shutil.which("xdotool"):
        return
    sys.path.insert(0, os.path.join(BENCH, "..", "tests", "gui", "win32"))
    import win32_gui
    seconds = 1.0 if quick else 10.0
    # A session of its own (display and prefix), kept in the build tree: making a prefix is slow.
    try:
        session = win32_gui.Session(os.path.join(build, "bench-win32"))
    except win32_gui.Failure as e:
        print(f"  win32 idle not measured: {e}", file=sys.stderr)
        return
    with contextlib.redirect_stdout(sys.stderr):  # its progress line is not part of the table
        session.setup()
    try:
        demo = os.path.join(build, "demo")
        with open(os.path.join(demo, "vorn.bin"), "rb") as f:
            image = f.read()
        files = [os.path.join(demo, n) for n in os.listdir(demo)
                 if n != "vorn.bin" and os.path.isfile(os.path.join(demo, n))]
        run = win32_gui.Run(session, exe, "idle", image, files)
        try:
            time.sleep(1.0 if quick else 3.0)  # the start-up file typed, the guest at its prompt
            before = {pid: cpu_seconds(pid) for pid in wine_processes(session.prefix)}
            time.sleep(seconds)
            names = wine_processes(session.prefix)
            used = {pid: cpu_seconds(pid) - before[pid] for pid in names if pid in before}
        finally:
            run.stop()
    finally:
        session.cleanup()
    own = 100 * sum(t for pid, t in used.items() if names[pid] == "vorn.exe") / seconds
    wine = 100 * sum(t for pid, t in used.items() if names[pid] != "vorn.exe") / seconds
    table.add(f"idle win32 under Wine at the demo prompt (% of a core over {seconds:.0f} s)",
              f"{own:.1f}", "<= 1", own <= 1)
    table.add("  Wine's own processes meanwhile (wineserver, desktop; % of a core)", f"{wine:.1f}",
              "(informative)", None)


def startup_figures(table, build, quick):
    demo = os.path.join(build, "demo")
    vorn = os.path.join(build, "vorn")
    times, prompt = [], True
    for _ in range(1 if quick else 7):
        t, proc = timed([vorn, "--headless"], cwd=demo, stdin=subprocess.DEVNULL,
                        capture_output=True, text=True, check=True)
        times.append(t)
        prompt = prompt and "\n>" in proc.stdout
    t = statistics.median(times) * 1000
    table.add("start-up headless to the demo prompt and out (ms, median)", f"{t:.1f}", "<= 50",
              t <= 50 and prompt)


def state_figures(table, build, work, quick):
    """Saving and loading a state with four changed 1 MiB drives (bench/state_bench.cpp)."""
    runner = os.path.join(build, "bench", "state_bench")
    if not os.path.exists(runner):
        return
    directory = os.path.join(work, "state")
    os.makedirs(directory, exist_ok=True)
    out = subprocess.run([runner, directory], check=True, capture_output=True, text=True).stdout
    save_ms, load_ms = (float(v) for v in out.split())
    table.add("saved state: save, four changed 1 MiB drives (ms)", f"{save_ms:.1f}", "< 20",
              save_ms < 20)
    table.add("saved state: load, four changed 1 MiB drives (ms)", f"{load_ms:.1f}", "< 20",
              load_ms < 20)

def debugger_figures(table, build, work, quick):
    """The debugger armed (a breakpoint and a watchpoint never met), a trace to a file, and the
    speed limit's accuracy over each whole second."""
    runner = os.path.join(build, "bench", "debug_runner")
    slices, runs = (200, 1) if quick else (20000, 5)

    def median_rate(*args):
        values = []
        for _ in range(runs):
            out = subprocess.run([runner, *args], check=True, capture_output=True,
                                 text=True).stdout.split()
            values.append(float(out[3]))
        return statistics.median(values)

    for loop in LOOPS:
        rate = median_rate("armed", loop, str(slices))
        table.add(f"debugger armed, {loop} (M guest instr/s, median of {runs})",
                  f"{rate / 1e6:.0f}", ">= 50", rate >= 50e6)
    # Going back: the history kept (snapshots, inputs), nothing else armed. The window is full
    # after the run, so the memory is what the 10,000,000-instruction window costs.
    history_slices = 200 if quick else 8000
    for guest in REAL_GUESTS:
        values, kib = [], 0
        for _ in range(runs):
            out = subprocess.run([runner, "history", guest, str(history_slices)], check=True,
                                 capture_output=True, text=True).stdout.split()
            values.append(float(out[3]))
            kib = int(out[4])
        rate = statistics.median(values)
        table.add(f"debugger history kept, {guest} (M guest instr/s, median of {runs})",
                  f"{rate / 1e6:.0f}", ">= 100", rate >= 100e6)
    table.add("debugger history: memory for the window of 10,000,000 instructions (MiB)",
              f"{kib / 1024:.1f}", "-", None)
    trace = os.path.join(work, "trace.txt")
    rate = median_rate("trace", "load_store_branch", str(slices // 4), trace)
    os.remove(trace)
    table.add(f"debugger trace to a file (M lines/s, median of {runs})", f"{rate / 1e6:.1f}",
              ">= 5", rate >= 5e6)
    seconds = 1 if quick else 5
    for mhz in (1, 10):
        out = subprocess.run([runner, "speed", str(mhz), str(seconds)], check=True,
                             capture_output=True, text=True).stdout.split()
        worst = float(out[-1])
        table.add(f"--speed {mhz}: guest cycles in each whole second (worst deviation % over "
                  f"{seconds} s)", f"{worst:.2f}", "<= 2", worst <= 2)
    # The speed limit runs the guest through the debugger's loop; waiting for a key it still waits.
    proc = subprocess.Popen([os.path.join(build, "vorn"), "--headless", "--speed", "1"],
                            cwd=os.path.join(build, "demo"), stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL)
    time.sleep(0.5 if quick else 1.5)
    before = cpu_seconds(proc.pid)
    span = 1.0 if quick else 10.0
    time.sleep(span)
    share = 100 * (cpu_seconds(proc.pid) - before) / span
    proc.stdin.close()
    proc.wait(timeout=10)
    table.add(f"idle headless at the demo prompt, --speed 1 (% of a core over {span:.0f} s)",
              f"{share:.1f}", "<= 1", share <= 1)


def web_figures(table, build, quick):
    """The browser page in headless Chromium (bench/web_page.py, under Debian's Python, which has
    Selenium). Skipped, with a row that says so, where the page or the browser is missing."""
    web = os.path.join(build, "web")
    python = "/usr/bin/python3"
    if not os.path.exists(os.path.join(web, "vorn.wasm")) or not shutil.which("chromium"):
        table.add("web page figures", "not measured: no page or no chromium", "-", None)
        return
    with open(os.path.join(build, "shell", "web", "web-bench.asm")) as f:
        rounds = f.read().split()[2]
    args = [python, os.path.join(BENCH, "web_page.py"), web, rounds] + (["--quick"] if quick else [])
    proc = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if proc.returncode != 0:
        table.add("web page figures", "failed: " + proc.stderr.strip().splitlines()[-1], "-", False)
        return
    got = dict(line.split("\t") for line in proc.stdout.splitlines())
    # What a first visit fetches, each file as a server sends it gzipped (-9).
    fetched = ["index.html", "page.js", "page.css", "vorn.js", "vorn.wasm", "sw.js",
               "manifest.webmanifest", "icon-192.png", "icon-512.png"]
    size = 0
    for name in fetched:
        with open(os.path.join(web, name), "rb") as f:
            size += len(gzip.compress(f.read(), 9))
    table.add("web page: the whole page gzipped (KB)", f"{size / 1000:.1f}", "<= 200",
              size <= 200_000)
    # The bench mix ran at about 198 M/s once the portable slice was one switch (January 2027).
    rate = float(got["rate"])
    table.add("web page: bench mix in headless Chromium (M guest instr/s, best of runs)",
              f"{rate:.1f}", ">= 180", rate >= 180)
    for key, when, limit in (("prompt_first", "first visit", 250), ("prompt_again", "again, median", 250)):
        ms = float(got[key])
        table.add(f"web page: opening to the demo prompt, {when} (ms)", f"{ms:.0f}", f"<= {limit}",
                  ms <= limit)
    seconds, keys = (1, 3) if quick else (10, 10)  # as bench/web_page.py measures them
    idle = float(got["idle"])
    table.add(f"idle web page at the demo prompt (% of a core, all of Chromium, {seconds} s)",
              f"{idle:.1f}", "<= 1", idle <= 1)
    key = float(got["key_read"])
    table.add(f"web page: key until the guest has read it (ms, worst of {keys})", f"{key:.1f}",
              "<= 16.7 (one frame)", key <= 16.7)
    table.add(f"web page: key until the frame that shows its echo (ms, worst of {keys})",
              got["key_shown"], "(informative)", None)


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    args = dict(zip(sys.argv[2:], sys.argv[3:]))
    table = Table()
    display = Display()
    work = tempfile.mkdtemp(prefix="vorn-bench-")
    try:
        groups = [
            ("real", lambda: real_guest_figures(table, build, quick)),
            ("core", lambda: core_figures(table, build, quick)),
            ("program", lambda: whole_program(table, build, work, display, quick)),
            ("output", lambda: output_figures(table, build, work, display, quick)),
            ("typed", lambda: typed_input_figures(table, build, work, quick)),
            ("idle", lambda: idle_figures(table, build, work, display, quick)),
            ("win32", lambda: win32_idle_figure(table, build, quick)),
            ("startup", lambda: startup_figures(table, build, quick)),
            ("state", lambda: state_figures(table, build, work, quick)),
            ("web", lambda: web_figures(table, build, quick)),
            ("debugger", lambda: debugger_figures(table, build, work, quick)),
        ]
        only = set(args.get("--only", ",".join(name for name, _ in groups)).split(","))
        for name, run in groups:
            if name in only:
                run()
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    table.show(quick)
    return 0 if quick or table.all_pass() else 1


if __name__ == "__main__":
    sys.exit(main())
