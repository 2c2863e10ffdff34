#!/usr/bin/env python3
"""Writes large seeds for the rows fuzz target into a folder: inputs of
tens of KB to about a megabyte that the mutations start from, so that the
fuzzing reaches lists of the sizes a real recording sends (the checked-in
seeds are a few KB at most).

Usage: rows_fuzz_seeds.py <folder>
The input form is the fuzz target's (rows_fuzz.cpp): two bytes of row count
(little end first), a byte of flags, then the shape, the texts, the others
and the numbers, parted by NUL bytes."""
import json
import os
import struct
import sys


def seed(count, shape, texts, others, numbers, flags=0):
    head = struct.pack("<H", count) + bytes([flags])
    parts = [json.dumps(shape, separators=(",", ":")).encode(),
             json.dumps(texts, separators=(",", ":"), ensure_ascii=False).encode() if texts is not None else b"[]",
             bytes(others), struct.pack(f"<{len(numbers)}d", *numbers)]
    return head + b"\0".join(parts)


def pose_shape():
    ypr = [["yaw", None], ["pitch", None], ["roll", None]]
    xyz = [["x", None], ["y", None], ["z", None]]
    return [["timestampMs", None], ["valid", None], ["angles", ypr], ["filteredAngles", ypr],
            ["acceleration", xyz], ["angularVelocity", xyz], ["quaternion", [["w", None]] + xyz], ["source", None]]


def leaves_of(shape):
    return sum(1 if sub is None else leaves_of(sub) for _, sub in shape)


def named_every_other_cell(cells, codes):
    """Others naming a text in every other cell, cycling through `codes`
    (the parts are parted by NUL bytes: no step and no code is 0)."""
    out = bytearray()
    for i in range(cells // 2):
        out += bytes([1, codes[i % len(codes)]])
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {}
    # A recording of pose samples: 4,095 rows of 23 leaves, the source a
    # text.
    shape = pose_shape()
    leaves = leaves_of(shape)
    others = bytearray()
    for _ in range(4095):
        others += bytes([leaves - 1, 1])  # the source (the last leaf): text 1
    seeds["large_pose"] = seed(4095, shape, [json.dumps("sensor"), json.dumps("quaternion")], others, [0.125 * i for i in range(leaves * 64)])
    # Texts of about the library's inline size and block sizes, each named by
    # many cells, non-ASCII text and a number as text.
    texts = ["k" * n for n in (14, 15, 16, 31, 32, 255, 256, 500)] + ["é" * 100, "头颈位置觉" * 20, "12345.678"]
    shape2 = [["a", None], ["b", [["c", None], ["d", None]]]]
    seeds["large_texts"] = seed(4095, shape2, [json.dumps(t, ensure_ascii=False) for t in texts],
                                named_every_other_cell(4095 * 3, list(range(1, len(texts)))), [1.5, -2.25, 1e300])
    # Many long texts: about a megabyte of them, every other cell naming one.
    many = [json.dumps(f"{i:06d}" + "x" * 500) for i in range(1800)]
    seeds["large_many_texts"] = seed(4095, [["t", None]], many, named_every_other_cell(4095, list(range(1, 120))), [0.0])
    # A wide shape: 2,000 leaves in objects of objects.
    wide = [[f"m{i}", [[f"n{j}", None] for j in range(20)]] for i in range(100)]
    seeds["large_wide_shape"] = seed(60, wide, None, b"", [float(i) for i in range(2000)])
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
