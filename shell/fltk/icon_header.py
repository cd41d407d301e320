#!/usr/bin/env python3
"""Turns one image of the program's .ico file into a C++ header of RGBA pixels for FLTK.

The Win32 program's icon is the one picture of the program; the desktop window shows the same
one. Takes the richest image of the asked size (most bits per pixel); transparent pixels, from
the icon's AND mask, get alpha 0.

Usage: icon_header.py ICON.ico SIZE OUT.h
"""
import struct
import sys


def images(data):
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        sys.exit("not an icon file")
    for i in range(count):
        width, height, _, _, _, bpp, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        yield (width or 256, height or 256, bpp, data[offset:offset + length])


def row_bytes(bits, width):
    return ((width * bits + 31) // 32) * 4


def rgba(size, bpp, bitmap):
    header_size, width, _, _, bits = struct.unpack_from("<IiiHH", bitmap, 0)
    colours = 1 << bits
    palette = [struct.unpack_from("BBBB", bitmap, header_size + 4 * i) for i in range(colours)]
    pixels_at = header_size + 4 * colours
    mask_at = pixels_at + row_bytes(bits, width) * size
    out = bytearray()
    for y in reversed(range(size)):  # stored bottom-up
        row = bitmap[pixels_at + y * row_bytes(bits, width):]
        mask = bitmap[mask_at + y * row_bytes(1, width):]
        for x in range(size):
            bit_offset = x * bits
            index = (row[bit_offset // 8] >> (8 - bits - bit_offset % 8)) & (colours - 1)
            b, g, r, _ = palette[index]
            transparent = mask[x // 8] & (0x80 >> (x % 8))
            out += bytes((r, g, b, 0 if transparent else 255))
    return out


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: icon_header.py ICON.ico SIZE OUT.h")
    size = int(sys.argv[2])
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    candidates = [(bpp, bitmap) for w, h, bpp, bitmap in images(data) if w == size and h == size]
    if not candidates:
        sys.exit(f"{sys.argv[1]}: no {size} x {size} image")
    bpp, bitmap = max(candidates)
    pixels = rgba(size, bpp, bitmap)
    lines = [", ".join(f"0x{b:02x}" for b in pixels[i:i + 16]) for i in range(0, len(pixels), 16)]
    with open(sys.argv[3], "w") as f:
        f.write("// Generated from the program icon by icon_header.py.\n#pragma once\n")
        f.write(f"constexpr int program_icon_size = {size};\n")
        f.write("static const unsigned char program_icon_rgba[] = {\n    ")
        f.write(",\n    ".join(lines))
        f.write("\n};\n")


if __name__ == "__main__":
    main()
