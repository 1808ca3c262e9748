#!/usr/bin/env python3
"""Writes seed inputs for aes_fuzz (the input layout is described in aes_fuzz.cpp): every entry of
the AES fixtures in tests/data/zip as it stands, with its own settings, and sealed inputs whose
plain data is stored text or a raw Deflate stream.

Usage: aes_seeds.py CORPUS"""
import os
import struct
import sys
import zlib

out = sys.argv[1]
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "zip")
os.makedirs(out, exist_ok=True)


def settings(strength, deflated, ae1, sealed, full_size, crc, version=51):
    flags = strength | (4 if deflated else 0) | (8 if ae1 else 0) | (16 if sealed else 0)
    return bytes([flags]) + struct.pack("<HIB", full_size & 0xFFFF, crc, version)


def fixture_entries(archive):
    """(settings, packed data) of each entry, from its local header and its AES field."""
    at = 0
    while archive[at:at + 4] == b"PK\x03\x04":
        version, _, _, _, _, crc, packed, full, name_len, extra_len = struct.unpack_from("<HHHHHIIIHH", archive, at + 4)
        extra = archive[at + 30 + name_len:at + 30 + name_len + extra_len]
        aes = extra.find(b"\x01\x99\x07\x00")
        vendor, _, strength, method = struct.unpack_from("<H2sBH", extra, aes + 4)
        start = at + 30 + name_len + extra_len
        yield settings(strength, method == 8, vendor == 1, False, full, crc, version), archive[start:start + packed]
        at = start + packed


count = 0
for name in sorted(os.listdir(data)):
    if name.startswith("aes") and name.endswith(".zip"):
        for head, packed in fixture_entries(open(os.path.join(data, name), "rb").read()):
            open(os.path.join(out, "fixture-%02d" % count), "wb").write(head + packed[:4096])
            count += 1

text = b"".join(b"line %d of the sealed seed\n" % i for i in range(60))
for strength in (1, 2, 3):
    salt = bytes(range(4 + 4 * strength))
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    deflated = raw.compress(text) + raw.flush()
    crc = zlib.crc32(text)
    open(os.path.join(out, "sealed-stored-%d" % strength), "wb").write(
        settings(strength, False, True, True, len(text), crc) + salt + text)
    open(os.path.join(out, "sealed-deflated-%d" % strength), "wb").write(
        settings(strength, True, strength != 2, True, len(text), crc) + salt + deflated)
