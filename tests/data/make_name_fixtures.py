#!/usr/bin/env python3
"""Writes the archives of tests/data/zip whose entry names need decoding (names-*-py.zip).

Run from the repository's top folder:  python3 tests/data/make_name_fixtures.py

Every entry is deflated by Python's zipfile with a fixed date, so the files come out the same on
every run. A name given as bytes is written as an ASCII stand-in of its length ("#" for each byte
outside ASCII), which the bytes then replace in the local and the central header, so it is stored
as those bytes without the UTF-8 flag; the host byte of "version made by" is set per entry.
"""
import struct
import zipfile
import zlib

DATE = (2024, 5, 17, 10, 30, 0)
DOS, UNIX, NTFS = 0, 3, 10


def unicode_path(stored: bytes, name: str) -> bytes:
    """The Unicode Path extra block (0x7075): version 1, CRC-32 of the stored name, the UTF-8 name."""
    body = bytes([1]) + struct.pack("<I", zlib.crc32(stored)) + name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(body)) + body


def stand_in(name: bytes) -> str:
    return "".join(chr(b) if b < 0x80 else "#" for b in name)


def write(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, host, extra, data in entries:
            info = zipfile.ZipInfo(stand_in(name) if isinstance(name, bytes) else name, date_time=DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = host
            info.external_attr = 0o644 << 16 if host == UNIX else 0x20
            info.extra = extra
            z.writestr(info, data)
    archive = open(path, "rb").read()
    for name, _, _, _ in entries:
        if isinstance(name, bytes):
            assert archive.count(stand_in(name).encode()) == 2, name
            archive = archive.replace(stand_in(name).encode(), name)
    open(path, "wb").write(archive)


# Names in UTF-8 with general purpose bit 11 set (zipfile sets it for names outside code page 437).
write("tests/data/zip/names-utf8-py.zip", [
    ("Größe-delta.txt", UNIX, b"", b"delta: UTF-8 flag\n"),
    ("日本/ñandú-epsilon.txt", UNIX, b"", b"epsilon: UTF-8 flag\n"),
])

# Names in code page 850 from DOS and Windows hosts; the last from Unix keeps its bytes.
write("tests/data/zip/names-cp850-py.zip", [
    (b"\x81ber-theta.txt", DOS, b"", b"theta: cp850 from DOS\n"),                  # über
    (b"Gr\x94\xe1e/\x9bl-iota.txt", DOS, b"", b"iota: cp850 from DOS\n"),          # Größe/øl
    (b"\xd5\xee-kappa.txt", NTFS, b"", b"kappa: cp850 from NTFS\n"),               # ı¯
    (b"caf\x82-lambda.txt", UNIX, b"", b"lambda: bytes from Unix\n"),             # kept as stored
])

# Unicode Path extra fields over names a code page could not hold: one whose CRC matches the stored
# name, one left behind when the entry was renamed (its CRC is of the old name).
stale = unicode_path(b"old-name.txt", "ignored-\u20ac.txt")
write("tests/data/zip/names-unicode-path-py.zip", [
    (b"preis-_-mu.txt", DOS, unicode_path(b"preis-_-mu.txt", "preis-\u20ac-mu.txt"), b"mu: unicode path\n"),
    (b"Ma\xa4ana-nu.txt", DOS, unicode_path(b"Ma\xa4ana-nu.txt", "Mañana-nu.txt"), b"nu: unicode path\n"),
    (b"renamed-\x84-xi.txt", DOS, stale, b"xi: stale unicode path\n"),            # ä from cp850
])
