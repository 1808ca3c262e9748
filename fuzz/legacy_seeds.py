#!/usr/bin/env python3
"""Seeds for the legacy decoder fuzz targets from the test fixtures.

Writes, for every unencrypted entry of methods 1 to 6 in tests/data/zip, the input layout that
fuzz/LegacyFuzz.h reads (variant byte, uncompressed size, flags byte, compressed bytes) into
OUT/unshrink, OUT/unreduce and OUT/explode.

    fuzz/legacy_seeds.py OUT
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def entries(path):
    data = open(path, "rb").read()
    end = data.rfind(b"PK\x05\x06")
    count, _, start = struct.unpack("<HII", data[end + 10:end + 20])
    pos = start
    for _ in range(count):
        (flags, method, crc, packed, full, nlen, xlen, clen) = struct.unpack(
            "<HHIIIHHH", data[pos + 8:pos + 10] + data[pos + 10:pos + 12] + data[pos + 16:pos + 34])
        offset = struct.unpack("<I", data[pos + 42:pos + 46])[0]
        name = data[pos + 46:pos + 46 + nlen].decode("latin-1")
        pos += 46 + nlen + xlen + clen
        lnlen, lxlen = struct.unpack("<HH", data[offset + 26:offset + 30])
        body = offset + 30 + lnlen + lxlen
        yield name, flags, method, full, data[body:body + packed]


def main():
    out = sys.argv[1]
    targets = {"unshrink": (1,), "unreduce": (2, 3, 4, 5), "explode": (6,)}
    for target in targets:
        os.makedirs(os.path.join(out, target), exist_ok=True)
    folder = os.path.join(ROOT, "tests", "data", "zip")
    for file in sorted(os.listdir(folder)):
        if not file.endswith(".zip"):
            continue
        try:
            found = list(entries(os.path.join(folder, file)))
        except (struct.error, IndexError, ValueError):
            continue  # a fixture damaged on purpose (cut, no end record) gives no seeds
        for name, flags, method, full, body in found:
            if flags & 1:
                continue
            for target, methods in targets.items():
                if method not in methods:
                    continue
                variant = method - 2 if target == "unreduce" else ((flags >> 1) & 3)
                seed = bytes([variant]) + struct.pack("<H", min(full, 65535)) + b"\0" + body
                with open(os.path.join(out, target, os.path.basename(name) or "entry"), "wb") as f:
                    f.write(seed)


if __name__ == "__main__":
    main()
