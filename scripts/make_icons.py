#!/usr/bin/env python3
"""Draws the Tidewell icon (a light house outline with its door on a dark-green
rounded square) into icons/*.png. The build turns icons/32x32.png into the
window icon compiled into the program (tools/embed_icon.cpp). Run it again
only to change the artwork."""
import os
import struct
import zlib

GREEN = (0x23, 0x4E, 0x42)
LIGHT = (0xF0, 0xF3, 0xE8)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    cx, cy = ax + t * dx, ay + t * dy
    return ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5


# The house in unit coordinates: roof, walls and floor, then the door.
HOUSE = [(0.22, 0.48), (0.5, 0.22), (0.78, 0.48), (0.7, 0.48), (0.7, 0.78), (0.3, 0.78), (0.3, 0.48), (0.22, 0.48)]
DOOR = [(0.44, 0.78), (0.44, 0.6), (0.56, 0.6), (0.56, 0.78)]
STROKE = 0.045
RADIUS = 0.22


def coverage(u, v):
    """(inside the square, on the outline) for one sample point."""
    r = RADIUS
    qx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    qy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    inside = (qx * qx + qy * qy) ** 0.5 <= r
    line = False
    for path in (HOUSE, DOOR):
        for (ax, ay), (bx, by) in zip(path, path[1:]):
            if seg_dist(u, v, ax, ay, bx, by) <= STROKE / 2:
                line = True
    return inside, line


def render(n, ss=4):
    rows = []
    for y in range(n):
        row = bytearray()
        for x in range(n):
            a = l = 0
            for sy in range(ss):
                for sx in range(ss):
                    u = (x + (sx + 0.5) / ss) / n
                    v = (y + (sy + 0.5) / ss) / n
                    inside, line = coverage(u, v)
                    if inside:
                        a += 1
                        if line:
                            l += 1
            total = ss * ss
            if a == 0:
                row += bytes((0, 0, 0, 0))
                continue
            t = l / a
            rgb = [round(GREEN[i] * (1 - t) + LIGHT[i] * t) for i in range(3)]
            row += bytes(rgb + [round(255 * a / total)])
        rows.append(bytes(row))
    return rows


def png(rows, n):
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for name, n in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(top, "icons", name), "wb") as f:
            f.write(png(render(n), n))


main()
