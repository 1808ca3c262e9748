#!/usr/bin/env python3
"""Corpus and timing helper of bench/compare.sh.

  compare.py corpus WORKDIR --size-mib N --files N --legacy DIR [--million N]
      builds the corpus in WORKDIR (kept when its stamp matches the parameters)
  compare.py run WORKDIR --bx PROGRAM --rounds N --markdown FILE [--only CASE ...]
      times every tool on every case, rounds alternating, and prints the medians

Everything generated is deterministic: the mixed content comes from the sorted list of regular
files under /usr, the incompressible bytes from a seeded generator, and every archive member gets
the same fixed time stamp.
"""
import argparse
import gzip
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import struct
import tarfile
import time
import zipfile
import zlib

STAMP_TIME = (2024, 1, 2, 3, 4, 6)
STAMP_EPOCH = 1704164646  # the same moment as a POSIX time, for tar members and file times
MIB = 1 << 20


# ---- Corpus ------------------------------------------------------------------------------------

class UsrBytes:
    """The regular files under /usr, in sorted path order, as one endless byte stream."""

    def __init__(self):
        self.paths = []
        for root, dirs, files in os.walk("/usr"):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                self.paths.append(path)
        self.index = 0
        self.pending = b""

    def take(self, count):
        parts = []
        while count > 0:
            if not self.pending:
                path = self.paths[self.index % len(self.paths)]
                self.index += 1
                try:
                    with open(path, "rb") as f:
                        self.pending = f.read(4 * MIB)
                except OSError:
                    self.pending = b""
                continue
            piece = self.pending[:count]
            self.pending = self.pending[count:]
            parts.append(piece)
            count -= len(piece)
        return b"".join(parts)


def repetitive_text(rng, count):
    words = ["INFO", "DEBUG", "WARN", "request", "served", "cache", "miss", "hit", "user", "session"]
    lines = []
    size = 0
    n = 0
    while size < count:
        line = "2024-01-02 03:%02d:%02d %s worker-%d %s %s id=%d took=%dms\n" % (
            (n // 60) % 60, n % 60, rng.choice(words[:3]), n % 8, rng.choice(words[3:]),
            rng.choice(words[3:]), n, rng.randrange(1, 500))
        lines.append(line)
        size += len(line)
        n += 1
    return "".join(lines).encode()[:count]


def write_big(path, size_mib, usr, rng):
    """Blocks of 1 MiB: five of /usr content, two of repetitive text, one incompressible."""
    with open(path, "wb") as f:
        for block in range(size_mib):
            kind = block % 8
            if kind < 5:
                data = usr.take(MIB)
            elif kind < 7:
                data = repetitive_text(rng, MIB)
            else:
                data = rng.randbytes(MIB)
            f.write(data)
    os.utime(path, (STAMP_EPOCH, STAMP_EPOCH))


def small_file_names(count):
    # Names are unique across the tree: tar and gzip entries land flat in one directory with
    # bxunzip, and every file must still be written.
    for i in range(count):
        ext = (".txt", ".c", ".json", ".bin", ".html")[i % 5]
        yield "tree/d%02d/s%d/f%05d%s" % (i // 1000, (i // 100) % 10, i, ext)


def write_tree(root, count, usr, rng):
    for name in small_file_names(count):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        size = min(int(rng.lognormvariate(7.0, 1.2)) + 1, 64 * 1024)
        if name.endswith(".bin"):
            data = rng.randbytes(size)
        elif name.endswith(".txt"):
            data = repetitive_text(rng, size)
        else:
            data = usr.take(size)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (STAMP_EPOCH, STAMP_EPOCH))


def tree_members(root):
    """Directories and files of the tree, sorted, directories before their contents."""
    out = []
    for dirpath, dirs, files in os.walk(os.path.join(root, "tree")):
        dirs.sort()
        rel = os.path.relpath(dirpath, root)
        out.append((rel + "/", None))
        for name in sorted(files):
            out.append((rel + "/" + name, os.path.join(dirpath, name)))
    return out


def zip_file(path, members, method):
    with zipfile.ZipFile(path, "w") as z:
        for arcname, source in members:
            info = zipfile.ZipInfo(arcname, STAMP_TIME)
            if source is None:
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
                continue
            info.compress_type = method
            info.external_attr = 0o100644 << 16
            with open(source, "rb") as f:
                data = f.read()
            z.writestr(info, data, compress_type=method, compresslevel=6)


def zip_big(path, source, method):
    info = zipfile.ZipInfo("big.dat", STAMP_TIME)
    info.compress_type = method
    info.external_attr = 0o100644 << 16
    with zipfile.ZipFile(path, "w", allowZip64=True, compresslevel=6) as z:
        with open(source, "rb") as src, z.open(info, "w") as dst:
            shutil.copyfileobj(src, dst, MIB)


def tar_tree(path, members):
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as t:
        for arcname, source in members:
            info = tarfile.TarInfo(arcname.rstrip("/"))
            info.mtime = STAMP_EPOCH
            info.uid = info.gid = 0
            info.uname = info.gname = "bench"
            if source is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                t.addfile(info)
                continue
            info.mode = 0o644
            info.size = os.path.getsize(source)
            with open(source, "rb") as f:
                t.addfile(info, f)


def gzip_file(path, source):
    with open(source, "rb") as src, open(path, "wb") as raw:
        with gzip.GzipFile(os.path.basename(source), "wb", 6, raw, mtime=STAMP_EPOCH) as dst:
            shutil.copyfileobj(src, dst, MIB)


def zip_entry_data(path):
    """The packed bytes of a one-entry ZIP archive."""
    with zipfile.ZipFile(path) as z:
        info = z.infolist()[0]
    with open(path, "rb") as f:
        f.seek(info.header_offset + 26)
        name_length, extra_length = struct.unpack("<HH", f.read(4))
        f.seek(info.header_offset + 30 + name_length + extra_length)
        return f.read(info.compress_size)


def crc32_of(path):
    crc = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            crc = zlib.crc32(block, crc)
    return crc


def zip_packed(path, name, packed, method, crc, size):
    """A one-entry ZIP archive around data compressed elsewhere (no ZIP64: below 4 GiB)."""
    dos_time = (STAMP_TIME[3] << 11) | (STAMP_TIME[4] << 5) | (STAMP_TIME[5] // 2)
    dos_date = ((STAMP_TIME[0] - 1980) << 9) | (STAMP_TIME[1] << 5) | STAMP_TIME[2]
    raw = name.encode()
    fields = struct.pack("<HHHHHIIIH", 63, 0, method, dos_time, dos_date, crc, len(packed), size, len(raw))
    local = b"PK\x03\x04" + fields + struct.pack("<H", 0) + raw
    central = b"PK\x01\x02" + struct.pack("<H", 63) + fields + struct.pack("<HHHHII", 0, 0, 0, 0, 0, 0) + raw
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local) + len(packed), 0)
    with open(path, "wb") as f:
        f.write(local + packed + central + end)


def library_method_archives(work, src, big):
    """g: the big file as bzip2, LZMA and xz entries by 7zz and a Zstandard entry (zstd -3, the tool's
    default level, in ZIP records written here), and each entry's packed data as the library's own
    tool reads it: .bz2, .lzma (the ZIP header's properties with an unknown size, as the stream ends
    with its marker), .xz and .zst."""
    for method, name in (("BZip2", "g-bzip2"), ("LZMA", "g-lzma"), ("XZ", "g-xz")):
        archive = os.path.join(work, name + ".zip")
        subprocess.run(["7zz", "a", "-tzip", "-mm=" + method, "-mx=5", "-mtc=off", "-bd", "-bso0", archive,
                        "big.dat"], cwd=src, check=True)
    with open(os.path.join(work, "g-bzip2.bz2"), "wb") as f:
        f.write(zip_entry_data(os.path.join(work, "g-bzip2.zip")))
    with open(os.path.join(work, "g-xz.xz"), "wb") as f:
        f.write(zip_entry_data(os.path.join(work, "g-xz.zip")))
    lzma = zip_entry_data(os.path.join(work, "g-lzma.zip"))
    with open(os.path.join(work, "g-lzma.lzma"), "wb") as f:
        f.write(lzma[4:9] + b"\xff" * 8 + lzma[9:])
    zst = os.path.join(work, "g-zstd.zst")
    subprocess.run(["zstd", "-q", "-f", "-3", big, "-o", zst], check=True)
    with open(zst, "rb") as f:
        zip_packed(os.path.join(work, "g-zstd.zip"), "big.dat", f.read(), 93, crc32_of(big), os.path.getsize(big))


def build_corpus(work, size_mib, files, legacy, many):
    work = os.path.abspath(work)
    stamp_path = os.path.join(work, "corpus.json")
    wanted = {"size_mib": size_mib, "files": files, "version": 2}
    if os.path.exists(stamp_path):
        with open(stamp_path) as f:
            if json.load(f) == wanted:
                print("corpus: reusing %s" % work, file=sys.stderr)
                aes_archives(work)
                big_file_archives(work)
                whole_entry_archive(work, size_mib)
                many_archives(work, many)
                return
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    usr = UsrBytes()
    rng = random.Random(20240102)
    src = os.path.join(work, "src")
    os.makedirs(src)
    big = os.path.join(src, "big.dat")
    print("corpus: %d MiB of mixed content" % size_mib, file=sys.stderr)
    write_big(big, size_mib, usr, rng)
    print("corpus: %d small files" % files, file=sys.stderr)
    write_tree(src, files, usr, rng)

    print("corpus: archives", file=sys.stderr)
    zip_big(os.path.join(work, "a-deflated.zip"), big, zipfile.ZIP_DEFLATED)
    zip_big(os.path.join(work, "b-stored.zip"), big, zipfile.ZIP_STORED)
    deflate64 = os.path.join(work, "c-deflate64.zip")
    subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", "-mx=5", "-mtc=off", "-bd", "-bso0", deflate64,
                    "big.dat"], cwd=src, check=True)
    members = tree_members(src)
    zip_file(os.path.join(work, "d-small.zip"), members, zipfile.ZIP_DEFLATED)
    tar_tree(os.path.join(work, "e-small.tar"), members)
    gzip_file(os.path.join(work, "e-small.tgz"), os.path.join(work, "e-small.tar"))
    library_method_archives(work, src, big)
    for name in ("shrink-16mib.zip", "implode-8k3-16mib.zip"):
        if os.path.exists(os.path.join(legacy, name)):
            shutil.copyfile(os.path.join(legacy, name), os.path.join(work, "f-" + name))
    aes_archives(work)
    big_file_archives(work)
    whole_entry_archive(work, size_mib)
    many_archives(work, many)
    with open(stamp_path, "w") as f:
        json.dump(wanted, f)


def whole_entry_archive(work, size_mib):
    """p: one entry four times the big file's size (1 GiB in the full corpus), deflated at level 1:
    what -p sends to standard output against what extraction writes to a file. Made when missing."""
    path = os.path.join(work, "p-whole.zip")
    if os.path.exists(path):
        return
    print("corpus: p-whole.zip (%d MiB entry)" % (4 * size_mib), file=sys.stderr)
    big = os.path.join(work, "src", "big.dat")
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        info = zipfile.ZipInfo("whole.dat", date_time=STAMP_TIME)
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as dst:
            for _ in range(4):
                with open(big, "rb") as src:
                    shutil.copyfileobj(src, dst, MIB)
    os.replace(path + ".part", path)


def many_archives(work, count):
    """The archives of `count` tiny entries (bench/million.py), made again when the count changed."""
    stamp_path = os.path.join(work, "many.json")
    if os.path.exists(stamp_path):
        with open(stamp_path) as f:
            if json.load(f) == count:
                return
    maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "million.py")
    for kind, name in (("zip", "m-many.zip"), ("tar", "m-many.tar")):
        print("corpus: %s of %d entries" % (name, count), file=sys.stderr)
        subprocess.run([sys.executable, maker, kind, os.path.join(work, name), "--count", str(count)], check=True)
    with open(stamp_path, "w") as f:
        json.dump(count, f)


def aes_archives(work):
    """The big file deflated by 7zz, AES-256 encrypted and plain: the same deflate stream both
    times, so the difference is the decryption. Made when missing, also in a reused corpus."""
    src = os.path.join(work, "src")
    for name, options in (("g-aes256.zip", ["-mem=AES256", "-p" + AES_PASSWORD]), ("g-plain-7zz.zip", [])):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            print("corpus: %s" % name, file=sys.stderr)
            subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate", "-mx=5", "-mtc=off", "-bd", "-bso0"] + options +
                           [path, "big.dat"], cwd=src, check=True)


def big_file_archives(work):
    """h: the big file alone in a tar; and the big file gzipped (level 6), which the deflate floor
    decodes. Made when missing, also in a reused corpus."""
    big = os.path.join(work, "src", "big.dat")
    tar = os.path.join(work, "h-big.tar")
    if not os.path.exists(tar):
        print("corpus: h-big.tar", file=sys.stderr)
        tar_tree(tar, [("big.dat", big)])
    gz = os.path.join(work, "a-big.gz")
    if not os.path.exists(gz):
        print("corpus: a-big.gz", file=sys.stderr)
        gzip_file(gz, big)


# ---- Timing ------------------------------------------------------------------------------------

AES_PASSWORD = "bench-pw"

# The libraries' own tools decode the same packed data from its file beside the archive.
LIBRARY_TOOLS = {
    "bzip2": (".bz2", ["bzip2", "-dc"]),
    "xz": (".xz", ["xz", "-dc"]),
    "xz-lzma": (".lzma", ["xz", "-dc", "--format=lzma"]),
    "zstd": (".zst", ["zstd", "-dc"]),
}


# Floors: what the job costs at least on this machine, not peers that read the archive. `cp` copies
# the big file itself (what extracting a stored entry or a tar member cannot beat);
# `libdeflate` decodes the same file gzipped at the same level with libdeflate's gunzip and writes
# it (the fastest deflate decoding installed, plus the write). Shown when installed.
FLOORS = {
    "cp": lambda archive: ["cp", os.path.join(os.path.dirname(archive), "src", "big.dat"), "big.dat"],
    "libdeflate": lambda archive: ["sh", "-c", 'exec libdeflate-gunzip -c "$0" > big.dat',
                                   os.path.join(os.path.dirname(archive), "a-big.gz")],
}
FLOOR_PROGRAMS = {"cp": "cp", "libdeflate": "libdeflate-gunzip"}


# bxunzip's own runs beside it, as floors of a kind: "bx-file" extracts the archive to a file;
# "bx-null" sends its entries to /dev/null (-p), which a test (-t) must not be slower than.
BX_SELF = {
    "bx-file": lambda bx, archive: [bx, archive],
    "bx-null": lambda bx, archive: ["sh", "-c", 'exec "$0" -p "$1" > /dev/null', bx, archive],
}
# Cases whose bxunzip run is not the extraction with -d.
BX_RUNS = {
    "t": lambda bx, archive: [bx, "-t", archive],
    "p": lambda bx, archive: ["sh", "-c", 'exec "$0" -p "$1" > whole.dat', bx, archive],
}


def extract_cmd(tool, bx, archive, password=None, case=None):
    if tool == "bxunzip" and case in BX_RUNS:
        return BX_RUNS[case](bx, archive)
    if tool in BX_SELF:
        return BX_SELF[tool](bx, archive)
    if password is not None:
        return {
            "bxunzip": [bx, "-d", "-s" + password, archive],
            "7zz": ["7zz", "x", "-y", "-bd", "-bso0", "-bsp0", "-p" + password, archive],
        }[tool]
    if tool in FLOORS:
        return FLOORS[tool](archive)
    if tool in LIBRARY_TOOLS:
        ext, cmd = LIBRARY_TOOLS[tool]
        stream = os.path.splitext(archive)[0] + ext
        return ["sh", "-c", 'exec "$0" "$@" > big.dat'] + cmd + [stream]
    return {
        "bxunzip": [bx, "-d", archive],
        "unzip": ["unzip", "-qq", archive],
        "7zz": ["7zz", "x", "-y", "-bd", "-bso0", "-bsp0", archive],
        "bsdtar": ["bsdtar", "-xf", archive],
        "gnutar": ["tar", "-xf", archive],
    }[tool]


def list_cmd(tool, bx, archive):
    return {
        "bxunzip": [bx, "-v", archive],
        "unzip": ["unzip", "-l", archive],
        "7zz": ["7zz", "l", archive],
        "bsdtar": ["bsdtar", "-tvf", archive],
        "gnutar": ["tar", "-tvf", archive],
    }[tool]


# (case, archive file, description, peers for extraction, listing timed)
CASES = [
    ("a", "a-deflated.zip", "one big entry, deflated", ["unzip", "7zz", "bsdtar", "libdeflate"], True),
    ("b", "b-stored.zip", "one big entry, stored", ["unzip", "7zz", "bsdtar", "cp"], True),
    ("c", "c-deflate64.zip", "one big entry, Deflate64", ["unzip", "7zz"], True),
    ("d", "d-small.zip", "small files, deflated ZIP", ["unzip", "7zz", "bsdtar"], True),
    ("e", "e-small.tar", "small files, tar", ["bsdtar", "7zz", "gnutar"], True),
    ("e.tgz", "e-small.tgz", "small files, .tgz", ["bsdtar", "7zz", "gnutar"], False),
    ("h", "h-big.tar", "one big file, tar", ["bsdtar", "7zz", "gnutar", "cp"], True),
    ("g.bzip2", "g-bzip2.zip", "one big entry, bzip2", ["bzip2", "7zz"], False),
    ("g.lzma", "g-lzma.zip", "one big entry, LZMA", ["xz-lzma", "7zz"], False),
    ("g.xz", "g-xz.zip", "one big entry, xz", ["xz", "7zz"], False),
    ("g.zstd", "g-zstd.zip", "one big entry, Zstandard", ["zstd"], False),
    ("f.shrink", "f-shrink-16mib.zip", "16 MiB shrunk", ["7zz"], False),
    ("f.implode", "f-implode-8k3-16mib.zip", "16 MiB imploded (8K, 3 trees)", ["unzip", "7zz"], False),
    ("g", "g-aes256.zip", "one big entry, deflated by 7zz, AES-256", ["7zz"], False),
    ("g.plain", "g-plain-7zz.zip", "the same entry without encryption", ["7zz"], False),
    ("k.xz", "g-xz.xz", "the big file as an .xz file", ["xz", "7zz"], False),
    ("k.bzip2", "g-bzip2.bz2", "the big file as a .bz2 file", ["bzip2", "7zz"], False),
    ("k.zstd", "g-zstd.zst", "the big file as a .zst file", ["zstd"], False),
    ("t", "a-deflated.zip", "-t of the big deflated entry", ["bx-null"], False),
    ("p", "p-whole.zip", "-p of a 4x big entry to a file", ["bx-file"], False),
    ("m.zip", "m-many.zip", "very many tiny files (--million), stored ZIP", ["unzip", "7zz", "bsdtar"], True),
    ("m.tar", "m-many.tar", "very many tiny files (--million), tar", ["bsdtar", "gnutar", "7zz"], True),
]
# Cases whose entries are encrypted, with their password.
PASSWORDS = {"g": AES_PASSWORD}


def timed(cmd, cwd, errfile):
    """Wall time, CPU time (user + system) and peak RSS of one run.

    The peak RSS of a process counts what it held before its exec too, so a child forked from this
    Python process would report at least Python's size: the tool runs under GNU time, whose own
    small size is the floor, and its %M (the tool's peak) is taken. CPU comes from wait4 on time,
    which includes the tool's, at microsecond resolution."""
    rssfile = errfile + ".rss"
    with open(os.devnull, "wb") as out, open(errfile, "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rssfile] + cmd, cwd=cwd, stdout=out,
                                stderr=err, stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    with open(rssfile) as f:
        rss = int(f.read().split()[-1]) / 1024.0
    return wall, usage.ru_utime + usage.ru_stime, rss, proc.returncode


def tree_size(root):
    files = 0
    total = 0
    for dirpath, _, names in os.walk(root):
        for name in names:
            files += 1
            total += os.path.getsize(os.path.join(dirpath, name))
    return files, total


def tools_for(op, tools):
    """The floors are extraction rows only."""
    return tools if op == "extract" else [t for t in tools if t not in FLOORS]


def run(work, bx, rounds, markdown, only):
    work = os.path.abspath(work)
    out_root = os.path.join(work, "out")
    errfile = os.path.join(work, "stderr.txt")
    results = {}  # (case, op, tool) -> list of (wall, cpu, rss)
    checks = {}
    jobs = []
    for case, name, desc, peers, listing in CASES:
        if only and case.split(".")[0] not in only and case not in only:
            continue
        archive = os.path.join(work, name)
        if not os.path.exists(archive):
            print("skipping %s: %s is missing" % (case, name), file=sys.stderr)
            continue
        peers = [p for p in peers if p not in FLOOR_PROGRAMS or shutil.which(FLOOR_PROGRAMS[p])]
        jobs.append((case, archive, desc, ["bxunzip"] + peers, listing))
    for r in range(rounds):
        for case, archive, desc, tools, listing in jobs:
            order = tools[r % len(tools):] + tools[:r % len(tools)]
            ops = ["extract", "list"] if listing else ["extract"]
            for op in ops:
                for tool in tools_for(op, order):
                    if op == "extract":
                        shutil.rmtree(out_root, ignore_errors=True)
                        os.makedirs(out_root)
                        cmd = extract_cmd(tool, bx, archive, PASSWORDS.get(case), case)
                    else:
                        cmd = list_cmd(tool, bx, archive)
                    wall, cpu, rss, code = timed(cmd, out_root if op == "extract" else work, errfile)
                    if code != 0:
                        with open(errfile, "rb") as f:
                            print("warning: %s %s %s exited with %d: %s" % (tool, op, case, code,
                                  f.read(300).decode(errors="replace")), file=sys.stderr)
                    if op == "extract" and r == 0:
                        checks[(case, tool)] = tree_size(out_root)
                    results.setdefault((case, op, tool), []).append((wall, cpu, rss))
        print("round %d of %d done" % (r + 1, rounds), file=sys.stderr)
    shutil.rmtree(out_root, ignore_errors=True)

    lines = ["| case | op | tool | wall s | CPU s | peak RSS MiB | bxunzip/tool wall | files, MiB out |",
             "|---|---|---|---|---|---|---|---|"]
    for case, archive, desc, tools, listing in jobs:
        for op in (["extract", "list"] if listing else ["extract"]):
            med = {}
            for tool in tools_for(op, tools):
                samples = results[(case, op, tool)]
                med[tool] = tuple(statistics.median(s[i] for s in samples) for i in range(3))
            for tool in tools_for(op, tools):
                wall, cpu, rss = med[tool]
                ratio = "" if tool == "bxunzip" else "%.2f" % (med["bxunzip"][0] / wall)
                check = ""
                if op == "extract":
                    files, total = checks[(case, tool)]
                    check = "%d, %.1f" % (files, total / MIB)
                if tool in FLOORS:
                    tool += " (floor)"
                elif tool in BX_SELF:
                    tool += " (bxunzip)"
                label = "%s (%s)" % (case, desc) if tool == "bxunzip" else ""
                lines.append("| %s | %s | %s | %.3f | %.3f | %.1f | %s | %s |" % (
                    label, op if tool == "bxunzip" else "", tool, wall, cpu, rss, ratio, check))
    if ("g", "extract", "bxunzip") in results and ("g.plain", "extract", "bxunzip") in results:
        walls = {case: statistics.median(s[0] for s in results[(case, "extract", "bxunzip")])
                 for case in ("g", "g.plain")}
        lines.append("")
        lines.append("AES-256 decryption, bxunzip g / g.plain wall: %.3f" % (walls["g"] / walls["g.plain"]))
    text = "\n".join(lines) + "\n"
    print(text)
    with open(markdown, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("corpus")
    c.add_argument("work")
    c.add_argument("--size-mib", type=int, default=256)
    c.add_argument("--files", type=int, default=50000)
    c.add_argument("--legacy", default="")
    c.add_argument("--million", type=int, default=1000000, help="entries of the m.zip and m.tar cases")
    r = sub.add_parser("run")
    r.add_argument("work")
    r.add_argument("--bx", required=True)
    r.add_argument("--rounds", type=int, default=5)
    r.add_argument("--markdown", required=True)
    r.add_argument("--only", nargs="*", default=[])
    args = parser.parse_args()
    if args.command == "corpus":
        build_corpus(args.work, args.size_mib, args.files, args.legacy, args.million)
    else:
        run(args.work, os.path.abspath(args.bx), args.rounds, args.markdown, args.only)


if __name__ == "__main__":
    main()
