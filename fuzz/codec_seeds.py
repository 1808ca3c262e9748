#!/usr/bin/env python3
"""Seeds for the codec fuzz target from the bzip2, LZMA, xz and Zstandard fixtures: for each entry,
the selector byte of its method, its size (3 bytes), its CRC-32 (4 bytes) and its packed data.

    python3 fuzz/codec_seeds.py OUT_DIR
"""
import os
import struct
import sys
import zipfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# (method, flags) in the order of the target's table.
SELECTORS = {(12, 0): 0, (14, 2): 1, (14, 0): 2, (93, 0): 3, (20, 0): 4, (95, 0): 5}
FIXTURES = ["bzip2-7zz.zip", "lzma-eos.zip", "lzma-no-eos.zip", "xz-7zz.zip", "zstd-py.zip",
            "zstd-method20-py.zip", "bzip2.zip", "lzma.zip"]


def main(out):
    os.makedirs(out, exist_ok=True)
    for fixture in FIXTURES:
        path = os.path.join(ROOT, "tests", "data", "zip", fixture)
        raw = open(path, "rb").read()
        for info in zipfile.ZipFile(path).infolist():
            selector = SELECTORS.get((info.compress_type, info.flag_bits & 2))
            if selector is None:
                continue
            name_length, extra_length = struct.unpack_from("<HH", raw, info.header_offset + 26)
            start = info.header_offset + 30 + name_length + extra_length
            packed = raw[start:start + info.compress_size]
            seed = bytes([selector]) + struct.pack("<I", info.file_size)[:3] + struct.pack("<I", info.CRC) + packed
            name = f"{fixture[:-4]}-{info.filename}"
            open(os.path.join(out, name), "wb").write(seed)


if __name__ == "__main__":
    main(sys.argv[1])
