#!/usr/bin/env python3
"""Writes tests/data/zip/zstd-py.zip and zstd-method20-py.zip: Zstandard entries made by the zstd
command-line tool, in ZIP records written here.

Run from the repository's top folder:  python3 tests/data/make_zstd_fixture.py

Entries (all dated 17.05.2024 10:30:00, version needed 6.3, host DOS, no extra fields):
  mu-text.txt     a text, one frame (zstd -19)
  nu-random.bin   bytes of 16 values, one frame (zstd -19)
  xi-frames.txt   a text sent as two frames one after the other (zstd -3 on each half)
zstd-py.zip numbers the method 93; zstd-method20-py.zip is the same with method 20, the number
early writers gave Zstandard.
"""
import random
import struct
import subprocess
import zlib

DOS_TIME = (10 << 11) | (30 << 5)
DOS_DATE = ((2024 - 1980) << 9) | (5 << 5) | 17
VERSION_NEEDED = 63


def contents():
    text = "".join(f"line {i:03d} of the modern methods text, with words that repeat: alpha beta gamma delta\n"
                   for i in range(120)).encode()
    rng = random.Random(95)
    noise = bytes(rng.getrandbits(4) * 17 for _ in range(3000))
    frames = "".join(f"frame text {i:04d}: the second half comes in a frame of its own\n"
                     for i in range(80)).encode()
    return text, noise, frames


def zstd(data, level):
    return subprocess.run(["zstd", "-q", "-c", f"-{level}"], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def entries():
    text, noise, frames = contents()
    half = len(frames) // 2
    return [
        ("mu-text.txt", text, zstd(text, 19)),
        ("nu-random.bin", noise, zstd(noise, 19)),
        ("xi-frames.txt", frames, zstd(frames[:half], 3) + zstd(frames[half:], 3)),
    ]


def archive(method):
    local, central = b"", b""
    for name, data, packed in entries():
        raw = name.encode()
        fields = struct.pack("<HHHHHIIIH", VERSION_NEEDED, 0, method, DOS_TIME, DOS_DATE, zlib.crc32(data),
                             len(packed), len(data), len(raw))
        central += (b"PK\x01\x02" + struct.pack("<H", VERSION_NEEDED) + fields +
                    struct.pack("<HHHHII", 0, 0, 0, 0, 0, len(local)) + raw)
        local += b"PK\x03\x04" + fields + struct.pack("<H", 0) + raw + packed
    count = len(entries())
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), len(local), 0)
    return local + central + end


def main():
    for method, path in ((93, "tests/data/zip/zstd-py.zip"), (20, "tests/data/zip/zstd-method20-py.zip")):
        open(path, "wb").write(archive(method))


if __name__ == "__main__":
    main()
