#!/usr/bin/env python3
"""Writes the program's icon (the picture of shell/win32/make_icon.py) as a PNG for desktops.

Usage: make_png_icon.py SIZE OUT.png
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell", "win32"))
from make_icon import pixel  # noqa: E402  (the one drawing of the icon)


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(size):
    rows = b""
    for y in range(size):
        rows += b"\0"  # no filter
        for x in range(size):
            p = pixel(x, y, size, True)
            rows += bytes(p + (255,)) if p else b"\0\0\0\0"
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_png_icon.py SIZE OUT.png")
    with open(sys.argv[2], "wb") as f:
        f.write(png(int(sys.argv[1])))
