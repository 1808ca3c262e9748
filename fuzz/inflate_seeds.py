#!/usr/bin/env python3
"""Writes seed inputs for inflate_fuzz into the folder given: raw deflate streams made by zlib
(every level, small and mid-sized data) and the Deflate64 entries of the ZIP fixtures, each behind
the two mode bytes that inflate_fuzz.cpp reads."""
import os
import random
import struct
import sys
import zlib

out = sys.argv[1]
fixtures = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "tests", "data", "zip")
os.makedirs(out, exist_ok=True)
rng = random.Random(5)


def raw_deflate(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()


def write(name, mode, param, stream):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([mode, param]) + stream)


words = [b"inflate ", b"window ", b"bits ", b"\n", b"zip ", b"0123456789"]
for i in range(40):
    size = rng.choice([0, 1, 10, 100, 1000, 5000, 40000])
    if i % 3 == 0:
        data = bytes(rng.getrandbits(8) for _ in range(size))
    else:
        data = b"".join(rng.choice(words) for _ in range(size // 5))
    strategy = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_RLE, zlib.Z_HUFFMAN_ONLY][i % 4]
    write("zlib-%02d" % i, rng.choice([0, 2, 4, 8, 16]), rng.getrandbits(8), raw_deflate(data, i % 10, strategy))

# Deflate64 entries: local header fields at offsets 8 (method), 18 (packed size), 26/28 (name and
# extra lengths); the data follows at 30 + both lengths.
for name in sorted(os.listdir(fixtures)):
    if not name.startswith("deflate64"):
        continue
    blob = open(os.path.join(fixtures, name), "rb").read()
    at = 0
    n = 0
    while blob[at:at + 4] == b"PK\x03\x04":
        method, = struct.unpack_from("<H", blob, at + 8)
        packed, = struct.unpack_from("<I", blob, at + 18)
        name_len, extra_len = struct.unpack_from("<HH", blob, at + 26)
        start = at + 30 + name_len + extra_len
        if method == 9:
            write("%s-%d" % (name, n), 1, 0, blob[start:start + packed])
        at = start + packed
        n += 1
