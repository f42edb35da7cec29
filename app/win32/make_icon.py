#!/usr/bin/env python3
"""Writes the application icon (resource 128) as a Windows .ico file: a 32 x 32
and a 16 x 16 image in 16 colours, the same picture as the Qt view draws (a
navy device with pins, a serial connector and a green upgrade arrow).

    make_icon.py OUT.ico
"""
import struct
import sys

# The standard 16-colour palette (index: r, g, b).
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
           (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
           (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, GREEN, NAVY, SILVER, WHITE = 0, 2, 4, 7, 15
CLEAR = None

# The picture on a 16-unit grid: (colour, kind, shape), painted in order.
ARROW = [(8, 4.5), (11.5, 8.2), (9.3, 8.2), (9.3, 12), (6.7, 12), (6.7, 8.2), (4.5, 8.2)]


def rect(x, y, w, h):
    return lambda px, py: x <= px < x + w and y <= py < y + h


def polygon(points):
    def inside(px, py):
        hit = False
        for i, (x1, y1) in enumerate(points):
            x2, y2 = points[i - 1]
            if (y1 > py) != (y2 > py) and px < (x2 - x1) * (py - y1) / (y2 - y1) + x1:
                hit = not hit
        return hit
    return inside


SHAPES = ([(SILVER, rect(0.5, 4.5 + 3 * i, 2, 1.2)) for i in range(3)] +
          [(SILVER, rect(13.5, 4.5 + 3 * i, 2, 1.2)) for i in range(3)] +
          [(BLACK, rect(2.5, 2.5, 11, 12)), (NAVY, rect(3, 3, 10, 11)),
           (BLACK, rect(5.5, 13.5, 5, 2)), (SILVER, rect(5.8, 13.8, 4.4, 1.4)),
           (WHITE, rect(4, 4, 8, 8.5)), (GREEN, polygon(ARROW))])


def pixels(size):
    unit = 16.0 / size
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            colour = CLEAR
            cx, cy = (x + 0.5) * unit, (y + 0.5) * unit
            for c, shape in SHAPES:
                if shape(cx, cy):
                    colour = c
            row.append(colour)
        rows.append(row)
    return rows


def image(size):
    rows = pixels(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor = b''
    mask = b''
    for row in reversed(rows):  # bottom-up
        nibbles = [0 if c is CLEAR else c for c in row]
        line = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        xor += line + b'\0' * (-len(line) % 4)
        bits = 0
        mline = b''
        for i, c in enumerate(row):
            bits = (bits << 1) | (1 if c is CLEAR else 0)
            if i % 8 == 7:
                mline += bytes([bits])
                bits = 0
        mask += mline + b'\0' * (-len(mline) % 4)
    return header + palette + xor + mask


def main():
    images = [(32, image(32)), (16, image(16))]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b''.join(data for _, data in images)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
