#!/usr/bin/env python3
"""Draws icon 102 of the Win32 program and writes it as a .ico file.

The picture is a small terminal: a grey monitor whose dark screen shows a magenta banner line,
green text lines and the red cursor block, on a transparent background. One drawing function is
sampled at every size; the icon holds 32 x 32 and 16 x 16 in 16 colours and 48 x 48 and 32 x 32
in 256 colours, the four images the window class and the About box ask for.

Usage: make_icon.py OUT.ico
"""
import struct
import sys

# The sixteen colours every display of the time has, in their usual order.
PALETTE_16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def palette_256():
    colours = list(PALETTE_16)
    colours += [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    colours += [(v, v, v) for v in range(8, 248, 10)]
    colours += [(0, 0, 0)] * (256 - len(colours))
    return colours[:256]


def pixel(x, y, size, rich):
    """Colour of pixel (x, y) of a size x size picture, or None where the icon is transparent."""
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    # Stand and foot below the monitor.
    if 0.40 <= u < 0.60 and 0.78 <= v < 0.87:
        return (128, 128, 128)
    if 0.22 <= u < 0.78 and 0.87 <= v < 0.95:
        return (160, 160, 160) if rich else (128, 128, 128)
    if not (0.03 <= u < 0.97 and 0.05 <= v < 0.78):
        return None
    # Monitor body with a darker rim; the richer images get a light top edge as well.
    if u < 0.07 or u >= 0.93 or v < 0.09 or v >= 0.74:
        if rich and v < 0.09:
            return (224, 224, 224)
        return (128, 128, 128)
    if not (0.13 <= u < 0.87 and 0.15 <= v < 0.67):
        return (192, 192, 192)
    # The screen: rows of text, as many as fit.
    rows = 3 if size <= 16 else 5
    row = int((v - 0.15) / (0.52 / rows))
    inner_u = (u - 0.13) / 0.74
    in_row = ((v - 0.15) / (0.52 / rows)) % 1.0
    text_band = 0.2 <= in_row < 0.75
    if text_band and row == 0 and inner_u < 0.85:
        return (255, 0, 255)
    if text_band and row == rows - 1:
        if 0.08 <= inner_u < 0.22:
            return (0, 255, 0)
        if 0.28 <= inner_u < 0.40:
            return (255, 0, 0)
    if text_band and 0 < row < rows - 1 and 0.08 <= inner_u < 0.92 - 0.2 * (row % 2):
        return (0, 255, 0) if rich or row % 2 else (0, 128, 0)
    return (4, 0, 0) if rich else (0, 0, 0)


def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((a - b) ** 2 for a, b in zip(palette[i], colour)))


def row_bytes(bits_per_pixel, width):
    return ((width * bits_per_pixel + 31) // 32) * 4


def image(size, bits_per_pixel):
    palette = PALETTE_16 if bits_per_pixel == 4 else palette_256()
    rich = bits_per_pixel == 8
    pixels = [[pixel(x, y, size, rich) for x in range(size)] for y in range(size)]
    colour_rows = []
    mask_rows = []
    for y in reversed(range(size)):  # bitmaps are stored bottom-up
        indices = [0 if p is None else nearest(palette, p) for p in pixels[y]]
        if bits_per_pixel == 4:
            packed = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, size, 2))
        else:
            packed = bytes(indices)
        colour_rows.append(packed.ljust(row_bytes(bits_per_pixel, size), b"\0"))
        mask = bytearray(row_bytes(1, size))
        for x, p in enumerate(pixels[y]):
            if p is None:
                mask[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(bytes(mask))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits_per_pixel, 0,
                         sum(map(len, colour_rows)) + sum(map(len, mask_rows)), 0, 0, 0, 0)
    colour_table = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette)
    return header + colour_table + b"".join(colour_rows) + b"".join(mask_rows)


# (size, bits per pixel) in the order the icon directory lists them.
IMAGES = [(32, 4), (16, 4), (48, 8), (32, 8)]


def icon_file():
    images = [image(size, bpp) for size, bpp in IMAGES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bpp), data in zip(IMAGES, images):
        out += struct.pack("<BBBBHHII", size, size, 16 if bpp == 4 else 0, 0, 1, bpp, len(data),
                           offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(icon_file())
