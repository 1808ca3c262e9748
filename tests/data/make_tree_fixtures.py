#!/usr/bin/env python3
"""Writes the tree archives of tests/data/tar and tests/data/zip that the tar tree tests read.

Run from the repository's top folder:  python3 tests/data/make_tree_fixtures.py

Needs GNU tar and Info-ZIP zip. The trees are made in a temporary directory with fixed modes and
whole-second times, so the archives come out the same on every run (but for the zip program's
version fields). Two archives are then edited by hand, as printed and as tests/data/README.md says:
a header's mode byte changed without fixing its checksum, and a negative base-256 time.
"""
import os
import subprocess
import tempfile
import zipfile

TAR = ["tar", "-b", "1", "--owner=0", "--group=0", "--numeric-owner"]
HEADER = 512
MODE_OFFSET, MTIME_OFFSET, CHECKSUM_OFFSET = 100, 136, 148

# A file name too long for the 100-byte name field (and not splittable at a "/"), and a link
# target too long for the linkname field.
LONG_NAME = "long-name-" + "0123456789" * 10 + ".txt"


def put(path, data, mode, mtime):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, (mtime, mtime))


def directory(path, mode, mtime):
    os.makedirs(path, exist_ok=True)
    os.chmod(path, mode)
    os.utime(path, (mtime, mtime))


def link(target, path, mtime):
    os.symlink(target, path)
    os.utime(path, (mtime, mtime), follow_symlinks=False)


def make_tree(top):
    """a/ and b/ each hold a README; links inside and outside; a hard link; an empty 0700 dir."""
    os.makedirs(f"{top}/a")
    os.makedirs(f"{top}/b")
    os.makedirs(f"{top}/empty")
    put(f"{top}/a/README", b"a: the first README\n", 0o640, 1500000101)
    put(f"{top}/a/run.sh", b"#!/bin/sh\necho run\n", 0o755, 1500000103)
    put(f"{top}/a/{LONG_NAME}", b"a file with a long name\n", 0o644, 1500000105)
    link("README", f"{top}/a/link", 1500000107)
    put(f"{top}/b/README", b"b: the second README, longer\n", 0o644, 1500000201)
    os.link(f"{top}/a/run.sh", f"{top}/b/same")
    link("../a/README", f"{top}/b/up", 1500000203)
    link("../../etc/x", f"{top}/b/escape", 1500000205)
    link(f"../a/{LONG_NAME}", f"{top}/b/far", 1500000207)
    # Directory times last: making the entries above changed them.
    directory(f"{top}/a", 0o755, 1500000100)
    directory(f"{top}/b", 0o750, 1500000200)
    directory(f"{top}/empty", 0o700, 1500000300)


def checksum(header):
    """The sum of the header's bytes, the checksum field counted as blanks."""
    return sum(header[:CHECKSUM_OFFSET]) + 8 * 32 + sum(header[CHECKSUM_OFFSET + 8:HEADER])


def fix_checksum(archive, at):
    archive[at + CHECKSUM_OFFSET:at + CHECKSUM_OFFSET + 8] = b"%06o\0 " % checksum(archive[at:at + HEADER])


def header_of(archive, name):
    """The offset of the header that names `name`."""
    for at in range(0, len(archive), HEADER):
        if archive[at:at + 100].rstrip(b"\0") == name:
            return at
    raise SystemExit(f"no header for {name!r}")


def main():
    out = os.path.abspath("tests/data")
    with tempfile.TemporaryDirectory() as work:
        tree = f"{work}/tree"
        make_tree(tree)
        members = ["a", "b", "empty"]
        subprocess.run(TAR + ["--format=gnu", "--sort=name", "-C", tree, "-cf", f"{out}/tar/tree-gnu.tar"] + members,
                       check=True)
        subprocess.run(TAR + ["--format=posix", "--pax-option=delete=atime,delete=ctime", "--sort=name", "-C", tree,
                              "-cf", f"{out}/tar/tree-pax.tar"] + members, check=True)

        # Three files; the middle header's mode byte changed, its checksum left as it was.
        plain = f"{work}/plain"
        os.makedirs(f"{plain}/d")
        put(f"{plain}/d/one.txt", b"one\n", 0o644, 1500000400)
        put(f"{plain}/d/two.txt", b"two, in a damaged header\n" * 30, 0o644, 1500000402)
        put(f"{plain}/d/three.txt", b"three\n", 0o644, 1500000404)
        put(f"{plain}/before-epoch.txt", b"stamped one second before 1970\n", 0o644, 1500000406)
        damaged = f"{out}/tar/damaged-header.tar"
        subprocess.run(TAR + ["--format=gnu", "-C", plain, "-cf", damaged, "d/one.txt", "d/two.txt", "d/three.txt"],
                       check=True)
        archive = bytearray(open(damaged, "rb").read())
        at = header_of(archive, b"d/two.txt") + MODE_OFFSET + 4
        assert archive[at:at + 1] == b"6"
        archive[at] = ord("7")
        open(damaged, "wb").write(archive)
        print(f"damaged-header.tar: byte {at} (mode of d/two.txt) '6' -> '7', checksum kept")

        # The time field in base-256 holding -1, as star writes 1969-12-31 23:59:59.
        negative = f"{out}/tar/mtime-base256-negative.tar"
        subprocess.run(TAR + ["--format=gnu", "-C", plain, "-cf", negative, "before-epoch.txt"], check=True)
        archive = bytearray(open(negative, "rb").read())
        at = header_of(archive, b"before-epoch.txt")
        archive[at + MTIME_OFFSET:at + MTIME_OFFSET + 12] = b"\xff" * 12
        fix_checksum(archive, at)
        open(negative, "wb").write(archive)
        print(f"mtime-base256-negative.tar: bytes {at + MTIME_OFFSET}..{at + MTIME_OFFSET + 11} set to FF, "
              f"checksum at {at + CHECKSUM_OFFSET} recomputed")

        # Directories of three modes, two files of one name.
        dirs = f"{work}/dirs"
        os.makedirs(f"{dirs}/group")
        os.makedirs(f"{dirs}/other")
        os.makedirs(f"{dirs}/private")
        put(f"{dirs}/group/README", b"group: the first README\n", 0o640, 1500000501)
        put(f"{dirs}/other/README", b"other: the second README, longer\n", 0o644, 1500000503)
        directory(f"{dirs}/group", 0o750, 1500000500)
        directory(f"{dirs}/other", 0o755, 1500000502)
        directory(f"{dirs}/private", 0o700, 1500000504)
        target = f"{out}/zip/tree-dirs.zip"
        if os.path.exists(target):
            os.remove(target)
        subprocess.run(["zip", "-q", "-r", "-X", target, "group", "other", "private"], cwd=dirs, check=True)

    # A Unix mode whose type is FIFO on an entry holding bytes.
    with zipfile.ZipFile(f"{out}/zip/fifo-mode-py.zip", "w", zipfile.ZIP_STORED) as z:
        info = zipfile.ZipInfo("pipe", date_time=(2024, 5, 17, 10, 30, 0))
        info.create_system = 3
        info.external_attr = 0o010600 << 16
        z.writestr(info, b"bytes of an entry marked as a FIFO\n")


if __name__ == "__main__":
    main()
