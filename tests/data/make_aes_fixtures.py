#!/usr/bin/env python3
"""Writes the AES archives of tests/data/zip that are edited copies of the two 7zz made ones.

Run from the repository's top folder:  python3 tests/data/make_aes_fixtures.py

aes128-7zz.zip and aes256-7zz.zip come from 7zz (see tests/data/README.md), which writes AE-2
entries: vendor version 2 in the AES extra field (0x9901) and a CRC-32 of 0. Every copy below
changes only header fields or one data byte, so it comes out the same on every run:
  aes256-ae1.zip         AE-1: vendor version 1 and the CRC-32 of each entry's plain data
  aes256-ae1-badcrc.zip  as aes256-ae1.zip, with the first entry's CRC-32 one off
  aes128-altered.zip     one byte of the first entry's encrypted data flipped
  aes128-short.zip       the second entry's packed size cut to 12 (less than salt, verifier and
                         authentication code together)
  aes128-strength4.zip   the first entry's key strength 4 (no such strength)
Each header field is changed in the local and the central header alike.
"""
import struct

ZIP = "tests/data/zip/"
# The CRC-32 of the entries' plain data, by name.
PLAIN_CRC = {b"mu-aes.txt": 0x58D05632, b"nu-aes.bin": 0x5D7BA0F7}
AES_ID = 0x9901


def entries(data):
    """(local header offset, central record offset) of every entry, in the central order."""
    out = []
    at = data.find(b"PK\x01\x02")
    while at >= 0 and data[at:at + 4] == b"PK\x01\x02":
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        out.append((struct.unpack_from("<I", data, at + 42)[0], at))
        at += 46 + name_len + extra_len + comment_len
    return out


def name_and_extra(data, at, fixed):
    name_len, extra_len = struct.unpack_from("<HH", data, at + fixed - 4 if fixed == 30 else at + 28)
    name_at = at + fixed
    return bytes(data[name_at:name_at + name_len]), name_at + name_len, extra_len


def aes_field(data, extra_at, extra_len):
    """Offset of the AES extra field's data."""
    at = extra_at
    while at < extra_at + extra_len:
        block_id, size = struct.unpack_from("<HH", data, at)
        if block_id == AES_ID:
            return at + 4
        at += 4 + size
    raise ValueError("no AES field")


def headers(data, index):
    """Per header of entry `index` (local, then central): CRC, packed size and AES field offsets."""
    local, central = entries(data)[index]
    out = []
    for at, fixed, crc_at in ((local, 30, 14), (central, 46, 16)):
        name, extra_at, extra_len = name_and_extra(data, at, fixed)
        out.append({"name": name, "crc": at + crc_at, "packed": at + crc_at + 4, "aes": aes_field(data, extra_at, extra_len),
                    "data": extra_at + extra_len})
    return out


def as_ae1(data):
    for index in range(len(entries(data))):
        for h in headers(data, index):
            struct.pack_into("<H", data, h["aes"], 1)
            struct.pack_into("<I", data, h["crc"], PLAIN_CRC[h["name"]])
    return data


def main():
    aes128 = open(ZIP + "aes128-7zz.zip", "rb").read()
    aes256 = open(ZIP + "aes256-7zz.zip", "rb").read()

    ae1 = as_ae1(bytearray(aes256))
    open(ZIP + "aes256-ae1.zip", "wb").write(ae1)

    bad_crc = bytearray(ae1)
    for h in headers(bad_crc, 0):
        struct.pack_into("<I", bad_crc, h["crc"], PLAIN_CRC[h["name"]] ^ 1)
    open(ZIP + "aes256-ae1-badcrc.zip", "wb").write(bad_crc)

    altered = bytearray(aes128)
    local = headers(altered, 0)[0]
    altered[local["data"] + 8 + 2 + 100] ^= 0x20  # past the 8-byte salt and the verifier
    open(ZIP + "aes128-altered.zip", "wb").write(altered)

    short = bytearray(aes128)
    for h in headers(short, 1):
        struct.pack_into("<I", short, h["packed"], 12)
    open(ZIP + "aes128-short.zip", "wb").write(short)

    strength = bytearray(aes128)
    for h in headers(strength, 0):
        strength[h["aes"] + 4] = 4
    open(ZIP + "aes128-strength4.zip", "wb").write(strength)


if __name__ == "__main__":
    main()
