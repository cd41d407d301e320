#!/usr/bin/env python3
"""The browser page's figures in headless Chromium; bench/figures.py runs it with Debian's
Python (which has Selenium) and reads one line per figure: NAME<TAB>VALUE.

Usage: bench/web_page.py WEB_DIR ROUNDS [--quick]

WEB_DIR is a build's web/ (its bench.bin is bench/compute.asm assembled with ROUNDS rounds).
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui", "web"))
import browser  # noqa: E402

ROUND_INSTRUCTIONS = 28723  # one round of bench/compute.asm


def cpu_seconds(marker):
    """User and system time of every process whose command line holds `marker`."""
    ticks = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker.encode() not in f.read():
                    continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return ticks / os.sysconf("SC_CLK_TCK")


def main():
    web, rounds = sys.argv[1], int(sys.argv[2])
    quick = "--quick" in sys.argv[3:]
    out = []
    with browser.serve(web) as address, browser.Browser() as b:
        # The bench mix, run to its end in turns as the page always runs the guest; the first
        # run also warms the engine's optimizing tier, so the best of the runs is the figure.
        b.driver.get(address + "?bench")
        rates = []
        for _ in range(1 if quick else 4):
            b.wait_until("window.vornPage && window.vornPage.endedMs !== null", 120)
            ms = b.js("return window.vornPage.endedMs - window.vornPage.startedMs")
            rates.append(rounds * ROUND_INSTRUCTIONS / ms / 1000)
            b.js("document.getElementById('restart').click()")
        out.append(("rate", f"{max(rates):.1f}"))

        # Opening the page until the demo guest waits at its prompt: the first visit fetches the
        # demo's files, later ones find them in IndexedDB.
        b.open(address)
        first = b.js("return window.vornPage.promptMs")
        again = []
        for _ in range(1 if quick else 5):
            b.driver.refresh()
            b.open(address)
            again.append(b.js("return window.vornPage.promptMs"))
        out.append(("prompt_first", f"{first:.0f}"))
        out.append(("prompt_again", f"{statistics.median(again):.0f}"))

        # The whole browser (every Chromium process) while the guest waits for a key.
        seconds = 1.0 if quick else 10.0
        time.sleep(0.5 if quick else 1.5)
        before = cpu_seconds(b.profile)
        time.sleep(seconds)
        out.append(("idle", f"{100 * (cpu_seconds(b.profile) - before) / seconds:.1f}"))

        # A key until the guest has read it, and until the frame that shows its echo (CapSwitch
        # shows q as Q).
        read, shown = [], []
        for _ in range(3 if quick else 10):
            time.sleep(0.13)
            delays = b.driver.execute_async_script("""
                const done = arguments[arguments.length - 1], page = window.vornPage;
                const count = () => (document.getElementById('screen-text').textContent
                                     .match(/Q/g) || []).length;
                const before = count(), sent = performance.now();
                let readMs = null;
                const poll = new MessageChannel();
                poll.port1.onmessage = () => {
                  if (page.module._web_keys_waiting() === 0) readMs = performance.now() - sent;
                  else poll.port2.postMessage(0);
                };
                document.dispatchEvent(new KeyboardEvent('keydown', {key: 'q', bubbles: true}));
                poll.port2.postMessage(0);
                const look = () => (count() > before && readMs !== null
                                    ? done([readMs, page.drawnMs - sent])
                                    : requestAnimationFrame(look));
                requestAnimationFrame(look);""")
            read.append(delays[0])
            shown.append(delays[1])
        out.append(("key_read", f"{max(read):.1f}"))
        out.append(("key_shown", f"{max(shown):.1f}"))
    for name, value in out:
        print(f"{name}\t{value}")


if __name__ == "__main__":
    main()
