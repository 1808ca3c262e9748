#!/usr/bin/env python3
"""Archives of very many tiny entries, for the per-entry cost of listing and extracting.

  million.py zip PATH [--count N] [--deflate] [--dirs]
  million.py tar PATH [--count N]

Entries are named d<dir>/f<index>.txt, 1,000 files to a directory; each holds the short text
"<index>\\n". The ZIP gets ZIP64 end records when it holds 65,535 entries or more (the plain end
record counts entries in 16 bits); with --dirs every directory gets its own entry in front of its
files; --deflate packs the data with deflate instead of storing it. The tar is ustar. Records are
written directly (the library writers take minutes for a million entries); everything is
deterministic, with one fixed time stamp.
"""
import argparse
import struct
import zlib

STAMP_EPOCH = 1704164646      # 2024-01-02 03:04:06 UTC
DOS_TIME = (3 << 11) | (4 << 5) | (6 // 2)
DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 2
FILES_PER_DIR = 1000


def entries(count, dirs):
    """(name, data) in archive order; a directory's entry (data None) before its first file."""
    for i in range(count):
        d = i // FILES_PER_DIR
        if dirs and i % FILES_PER_DIR == 0:
            yield "d%d/" % d, None
        yield "d%d/f%06d.txt" % (d, i), b"%d\n" % i


def write_zip(path, count, deflate, dirs):
    central = []
    with open(path, "wb", buffering=1 << 20) as f:
        offset = 0
        for name, data in entries(count, dirs):
            raw = name.encode()
            if data is None:
                method, packed, crc, size, attrs = 0, b"", 0, 0, (0o40755 << 16) | 0x10
            else:
                crc, size = zlib.crc32(data), len(data)
                if deflate:
                    c = zlib.compressobj(6, zlib.DEFLATED, -15)
                    method, packed = 8, c.compress(data) + c.flush()
                else:
                    method, packed = 0, data
                attrs = 0o100644 << 16
            local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, DOS_TIME, DOS_DATE, crc,
                                len(packed), size, len(raw), 0)
            f.write(local)
            f.write(raw)
            f.write(packed)
            central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, 0, method,
                                       DOS_TIME, DOS_DATE, crc, len(packed), size, len(raw), 0, 0, 0, 0,
                                       attrs, offset) + raw)
            offset += len(local) + len(raw) + len(packed)
        start = offset
        directory = b"".join(central)
        f.write(directory)
        total = len(central)
        if total >= 0xFFFF or start + len(directory) >= 0xFFFFFFFF:
            end64 = start + len(directory)
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, total, total, len(directory),
                                start))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, end64, 1))
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
        else:
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, total, total, len(directory), start, 0))


def tar_header(name, size, typeflag):
    raw = name.encode()
    if len(raw) > 100:
        raise ValueError("name too long for this writer: %s" % name)
    header = bytearray(512)
    header[0:len(raw)] = raw
    header[100:108] = b"%07o\0" % (0o755 if typeflag == b"5" else 0o644)
    header[108:116] = b"%07o\0" % 1000
    header[116:124] = b"%07o\0" % 1000
    header[124:136] = b"%011o\0" % size
    header[136:148] = b"%011o\0" % STAMP_EPOCH
    header[148:156] = b"        "
    header[156:157] = typeflag
    header[257:265] = b"ustar\x0000"
    header[265:269] = b"user"
    header[297:302] = b"group"
    header[148:156] = b"%06o\0 " % sum(header)
    return bytes(header)


def write_tar(path, count):
    with open(path, "wb", buffering=1 << 20) as f:
        for name, data in entries(count, False):
            f.write(tar_header(name, len(data), b"0"))
            f.write(data + bytes(-len(data) % 512))
        f.write(bytes(1024))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["zip", "tar"])
    parser.add_argument("path")
    parser.add_argument("--count", type=int, default=1000000)
    parser.add_argument("--deflate", action="store_true")
    parser.add_argument("--dirs", action="store_true")
    args = parser.parse_args()
    if args.kind == "zip":
        write_zip(args.path, args.count, args.deflate, args.dirs)
    else:
        write_tar(args.path, args.count)


if __name__ == "__main__":
    main()
