#!/usr/bin/env python3
"""The game road's picture check: PNG rows read back as written under every
row filter (the window's pictures use them all), and a blank picture is told
from a drawn one by the variance of its middle."""
import os
import random
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from games_road import blank_picture, png_pixels  # noqa: E402


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def write_png(path, width, height, channels, rows, filters):
    """An 8-bit RGB or RGBA PNG whose row y is written with filter filters[y % len]."""
    out, prev = bytearray(), bytearray(width * channels)
    for y, row in enumerate(rows):
        kind = filters[y % len(filters)]
        line = bytearray()
        for i, v in enumerate(row):
            a = row[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][kind]
            line.append((v - predictor) & 0xFF)
        out += bytes([kind]) + line
        prev = bytearray(row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    colour = {3: 2, 4: 6}[channels]
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(out))) + chunk(b"IEND", b""))


class PictureTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-road-picture-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def picture(self, name, width, height, channels, pixel, filters=(0, 1, 2, 3, 4)):
        rows = [bytearray(v for x in range(width) for v in pixel(x, y)[:channels]) for y in range(height)]
        path = os.path.join(self.dir, name)
        write_png(path, width, height, channels, rows, filters)
        return path, rows

    def test_rows_read_back_under_every_filter(self):
        rng = random.Random(7)
        noise = {(x, y): [rng.randrange(256) for _ in range(4)] for x in range(37) for y in range(23)}
        for channels in (3, 4):
            for filters in ((0,), (1,), (2,), (3,), (4,), (4, 3, 2, 1, 0)):
                with self.subTest(channels=channels, filters=filters):
                    path, rows = self.picture("noise.png", 37, 23, channels, lambda x, y: noise[(x, y)], filters)
                    width, height, got_channels, got = png_pixels(path)
                    self.assertEqual((width, height, got_channels), (37, 23, channels))
                    self.assertEqual(got, rows)

    def test_blank_and_drawn_pictures(self):
        cases = [
            # (name, pixel, blank?)
            ("black", lambda x, y: (0, 0, 0, 255), True),
            ("one colour", lambda x, y: (30, 90, 160, 255), True),
            # a HUD at the edges over an empty scene is still blank in the middle
            ("frame only", lambda x, y: (255, 255, 255, 255) if x < 20 or y < 12 else (10, 10, 10, 255), True),
            ("scene", lambda x, y: ((x * 7) % 256, (y * 5) % 256, (x * y) % 256, 255), False),
        ]
        for name, pixel, blank in cases:
            with self.subTest(name):
                path, _ = self.picture(name + ".png", 160, 90, 4, pixel)
                found, variance, levels = blank_picture(path)
                self.assertEqual(found, blank, (variance, levels))


if __name__ == "__main__":
    unittest.main()
