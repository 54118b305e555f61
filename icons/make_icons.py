#!/usr/bin/env python3
"""Draws the application icon and writes every size the configuration names.

The icon is a rounded square with a blue gradient and a white prompt (a chevron and a cursor bar),
drawn with signed distance fields so each size is sharp. Run it from anywhere; it writes next to
itself: 32x32.png, 128x128.png, 128x128@2x.png, icon.ico, icon.icns and 32x32.rgba (the raw RGBA
pixels the program carries as its default window icon), and hicolor/<size>x<size>.png for each
size of the desktop's icon theme that the install puts in place.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

TOP = (0x2b, 0x5f, 0xd9)
BOTTOM = (0x14, 0x2a, 0x6b)
INK = (0xff, 0xff, 0xff)


def rounded_box(px, py, half, radius):
    qx = abs(px) - half + radius
    qy = abs(py) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(px, py, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - ax - t * dx, py - ay - t * dy) - width


def render(size):
    """RGBA bytes of the icon at size x size, in unit coordinates -1..1."""
    out = bytearray()
    pixel = 2.0 / size
    for row in range(size):
        y = -1.0 + (row + 0.5) * pixel
        shade = (y + 1.0) / 2.0
        bg = tuple(round(TOP[i] + (BOTTOM[i] - TOP[i]) * shade) for i in range(3))
        for col in range(size):
            x = -1.0 + (col + 0.5) * pixel
            box = rounded_box(x, y, 0.94, 0.36)
            alpha = min(max(0.5 - box / pixel, 0.0), 1.0)
            ink_d = min(
                segment(x, y, -0.50, -0.38, -0.08, 0.0, 0.11),
                segment(x, y, -0.08, 0.0, -0.50, 0.38, 0.11),
                segment(x, y, 0.10, 0.40, 0.52, 0.40, 0.11),
            )
            ink = min(max(0.5 - ink_d / pixel, 0.0), 1.0)
            rgb = [round(bg[i] * (1 - ink) + INK[i] * ink) for i in range(3)]
            out += bytes(rgb + [round(alpha * 255)])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\x00" + rgba[r * stride:(r + 1) * stride] for r in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """ICO with PNG-encoded entries; images is a list of (size, png bytes)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def icns(images):
    """ICNS with PNG-encoded entries; images is a list of (type code, png bytes)."""
    body = b"".join(code + struct.pack(">I", len(data) + 8) + data for code, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    sizes = (16, 24, 32, 48, 64, 128, 256, 512)
    pixels = {s: render(s) for s in sizes}
    pngs = {s: png(s, pixels[s]) for s in sizes}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.ico": ico([(s, pngs[s]) for s in (16, 32, 48, 256)]),
        "icon.icns": icns([(b"ic11", pngs[32]), (b"ic12", pngs[64]), (b"ic07", pngs[128]),
                           (b"ic08", pngs[256]), (b"ic13", pngs[256]), (b"ic09", pngs[512])]),
        "32x32.rgba": pixels[32],
    }
    for s in sizes:
        files[f"hicolor/{s}x{s}.png"] = pngs[s]
    os.makedirs(os.path.join(HERE, "hicolor"), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
