#!/usr/bin/env python3
"""Draws the menu-bar template image: a branching line, black on transparent, 64 x 64.

The menu bar tints template images itself, so only the alpha channel carries the shape.
Standard library only; run again after changing the geometry:
    scripts/tray_icon.py icons/tray-template.png
"""
import math
import struct
import sys
import zlib

SIZE = 64
SAMPLES = 4  # per axis: 16 samples per pixel for smooth edges
STROKE = 2.75  # half the line width

TRUNK = ((24.0, 14.0), (24.0, 50.0))
# The branch leaves the trunk low and bends up to the right-hand node.
BRANCH = ((24.0, 42.0), (44.0, 40.0), (44.0, 22.0))
NODES = ((24.0, 14.0), (24.0, 50.0), (44.0, 18.0))
NODE_OUTER, NODE_INNER = 7.0, 3.25  # rings, so the nodes read as commits


def dist_segment(p, a, b):
    (px, py), (ax, ay), (bx, by) = p, a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def bezier_points(p0, p1, p2, steps=48):
    for i in range(steps + 1):
        t = i / steps
        u = 1 - t
        yield (u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
               u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1])


CURVE = list(bezier_points(*BRANCH))


def inside(p):
    for c in NODES:
        d = math.hypot(p[0] - c[0], p[1] - c[1])
        if d <= NODE_INNER:
            return False  # the hole of a ring stays clear even where a line runs through
        if d <= NODE_OUTER:
            return True
    if dist_segment(p, *TRUNK) <= STROKE:
        return True
    return any(dist_segment(p, CURVE[i], CURVE[i + 1]) <= STROKE for i in range(len(CURVE) - 1))


def pixels():
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter type: none
        for x in range(SIZE):
            hits = sum(inside((x + (i + 0.5) / SAMPLES, y + (j + 0.5) / SAMPLES))
                       for i in range(SAMPLES) for j in range(SAMPLES))
            alpha = round(255 * hits / (SAMPLES * SAMPLES))
            row += bytes((0, 0, 0, alpha))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png():
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels(), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "icons/tray-template.png"
    with open(out, "wb") as f:
        f.write(png())
