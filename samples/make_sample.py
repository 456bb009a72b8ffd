#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes samples/sample.bmp: a 99 x 66 24-bit bitmap with a sky gradient,
flat hills, a sun and a noisy field, so that a conversion shows every chunk
kind. Width 99 leaves 3 bytes of padding per row."""
import math
import random
import struct
import sys

W, H = 99, 66
random.seed(1)


def pixel(x, y):
    if (x - 75) ** 2 + (y - 15) ** 2 < 81:
        return (40, 210, 250)  # sun (blue, green, red)
    hill = 40 + 8 * math.sin(x / 9.0)
    if y > hill + 12:
        n = random.randint(-12, 12)
        return (30 + n, 120 + n, 60 + n)  # field
    if y > hill:
        return (50, 140, 70)  # hills
    return (230 - y, 180 - y, 120 - y // 2)  # sky


padding = W % 4
rows = bytearray()
for y in reversed(range(H)):  # stored bottom row first
    for x in range(W):
        rows += bytes(pixel(x, y))
    rows += b"\0" * padding
header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
with open(sys.argv[1] if len(sys.argv) > 1 else "sample.bmp", "wb") as out:
    out.write(header + info + rows)
