#!/usr/bin/env python3
"""Compares the core of two builds on the guest programs, side by side, on one processor.

Usage: bench/compare.py BUILD_A BUILD_B [--runs N] [--slices N] [--loops a,b,...] [--callgrind]

Each BUILD holds bench/slice_runner. The runs are interleaved (A, B, A, B, ...) so that a change
in the machine's load meets both alike; each cell is the median of N runs in M guest
instructions per second, with the spread (lowest-highest) beside it, and the last column is B's
median as a share of A's. --callgrind adds the host instructions per guest instruction of each
(exact, so one run). The first line names the host's CPU model.
"""
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from figures import (LOOPS, REAL_GUESTS, cpu_model, host_instructions_per_guest,  # noqa: E402
                     quiet_processor, slice_rate)


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    builds = [os.path.abspath(a) for a in args[:2]]
    options = dict(zip(args[2::2], args[3::2]))
    runs = int(options.get("--runs", 9))
    slices = int(options.get("--slices", 100000))
    loops = options.get("--loops", ",".join(REAL_GUESTS + LOOPS + ["nops"])).split(",")
    callgrind = "--callgrind" in args

    pin = quiet_processor()
    print(f"host: {cpu_model()}; {runs} interleaved runs of {slices} slices each, on processor {pin}")
    header = f"{'loop':<18} {'A (M/s, spread)':>22} {'B (M/s, spread)':>22} {'B/A':>7}"
    if callgrind:
        header += f" {'A host/guest':>13} {'B host/guest':>13}"
    print(header)
    for loop in loops:
        rates = [[], []]
        for _ in range(runs):
            for side, build in enumerate(builds):
                rates[side].append(slice_rate(build, loop, slices, pin=pin) / 1e6)
        cells = []
        for values in rates:
            cells.append(f"{statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f})")
        ratio = statistics.median(rates[1]) / statistics.median(rates[0])
        line = f"{loop:<18} {cells[0]:>22} {cells[1]:>22} {ratio:>7.3f}"
        if callgrind:
            for build in builds:
                line += f" {host_instructions_per_guest(build, loop, 2000):>13.2f}"
        print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
