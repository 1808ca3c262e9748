#!/usr/bin/env python3
"""Writes seed inputs for tar_fuzz and gzip_fuzz: the tar and gzip fixtures of tests/data, and a
few archives made here with Python's tarfile and gzip (pax global headers, pax sizes and times, GNU
long names and long link names, a hard link stating a size, several gzip members, a gzip member
holding a tar).

Usage: tar_seeds.py TAR_CORPUS GZIP_CORPUS"""
import gzip
import io
import os
import shutil
import sys
import tarfile

tar_out, gz_out = sys.argv[1], sys.argv[2]
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data")
for out in (tar_out, gz_out):
    os.makedirs(out, exist_ok=True)
for name in os.listdir(os.path.join(data, "tar")):
    shutil.copy(os.path.join(data, "tar", name), os.path.join(tar_out, name))
for name in os.listdir(os.path.join(data, "gz")):
    shutil.copy(os.path.join(data, "gz", name), os.path.join(gz_out, name))


def make_tar(fmt, pax_headers=None):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt, pax_headers=pax_headers) as t:
        for i, size in enumerate([0, 1, 511, 512, 513, 1500]):
            info = tarfile.TarInfo("dir%d/%s/file%d.txt" % (i, "n" * (40 * i), i))
            info.size = size
            info.mtime = 1577836798 + i * 1000
            info.mode = 0o644 if i % 2 else 0o444
            t.addfile(info, io.BytesIO(bytes((i + k) % 251 for k in range(size))))
        link = tarfile.TarInfo("l/" + "k" * 120)
        link.type = tarfile.SYMTYPE
        link.linkname = "t/" + "m" * 130
        t.addfile(link)
        d = tarfile.TarInfo("d/")
        d.type = tarfile.DIRTYPE
        t.addfile(d)
    return buf.getvalue()


def make_pax_values():
    # pax size and fractional mtime records, a global mtime, a link with a stated size
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT, pax_headers={"mtime": "1262304000"}) as t:
        for i, size in enumerate([0, 700, 1500]):
            info = tarfile.TarInfo("v%d.bin" % i)
            info.size = size
            info.mtime = 1577836798.5 + i
            info.pax_headers = {"size": str(size)}
            t.addfile(info, io.BytesIO(bytes(i + 1 for _ in range(size))))
        link = tarfile.TarInfo("hard")
        link.type = tarfile.LNKTYPE
        link.linkname = "v1.bin"
        link.size = 700
        t.addfile(link)
    return buf.getvalue()


samples = {
    "py-pax-values.tar": make_pax_values(),
    "py-gnu.tar": make_tar(tarfile.GNU_FORMAT),
    "py-pax.tar": make_tar(tarfile.PAX_FORMAT),
    "py-pax-global.tar": make_tar(tarfile.PAX_FORMAT, {"path": "global/name.txt", "comment": "x"}),
    "py-gnu-cut.tar": make_tar(tarfile.GNU_FORMAT)[:3072],
}
for name, blob in samples.items():
    with open(os.path.join(tar_out, name), "wb") as f:
        f.write(blob)
gz = {
    "py-pax.tgz": gzip.compress(samples["py-pax.tar"], mtime=0),
    "py-two-members.gz": gzip.compress(b"first member\n" * 20, mtime=1) + gzip.compress(b"second\n" * 30, mtime=2),
    "py-tar-two-members.tgz": gzip.compress(samples["py-gnu.tar"][:4096], mtime=3)
    + gzip.compress(samples["py-gnu.tar"][4096:], mtime=3),
}
for name, blob in gz.items():
    with open(os.path.join(gz_out, name), "wb") as f:
        f.write(blob)
