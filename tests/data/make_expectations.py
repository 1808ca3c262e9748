#!/usr/bin/env python3
"""Writes tests/data/expectations.txt from the shared fixture set's manifest.json.

Run from the repository's top folder:  python3 tests/data/make_expectations.py ../shared/fixtures/manifest.json

One record per line, fields separated by a blank; names and passwords in hex ("-" for none):
  C <id> <archive> <kind>                     a fixture
  L <exit>                                    its listing (bxunzip -v)
  l <size> <dd.mm.yyyy> <hh:mm> <ss> <names>  one listing line; names: hex spellings joined by ","
                                              or "*" when any name is accepted
  R <exit> <password> <args>                  one extraction run; args joined by ","
  F <paths> <size> <sha256> <optional> <any>  a file the run must leave (paths as for names)
"""
import json
import sys

# Where this repository differs from the manifest: a case id named here after the naming its set
# shows (looked up by the set's archive),
# and the files a run leaves besides the manifest's because a colon is an ordinary name byte here
# ("C:\\bxu-drive-A.txt" with -d is the file C:/bxu-drive-A.txt, not a refused name).
CASE_IDS = {"span/image-numbered/spanset.zip": "span-image-numbered"}
EXTRA_FILES = {
    ("zip-names-unsafe", "-d"): [
        {"paths_hex": ["C:/bxu-drive-A.txt".encode().hex()], "size": 485,
         "sha256": "9b3fa271b869052bec204e9467b801b2a15b35ef83a3ad04c9435942fb0fcabc", "optional": False},
    ],
}

# Archives made for this repository rather than taken from the set (tests/data/README.md, AES
# section), in the manifest's form; they follow the set's cases. Each AES archive holds
# mu-aes.txt and nu-aes.bin with the password "secret-A".
AES_FILES = {
    "mu": {"paths_hex": ["mu-aes.txt".encode().hex()], "size": 5232,
           "sha256": "9a1382840be31eb51b487eed36ec4a94ba174c8ba34e55a6c9f6f6b50966380e", "optional": False},
    "nu": {"paths_hex": ["nu-aes.bin".encode().hex()], "size": 2500,
           "sha256": "287865bdb6f307d78091aa335708609fceb472d1d5c861690074c8dbac2244bc", "optional": False},
}
AES_LISTING = {"exit": 0, "lines": [
    {"size": 5232, "date": "01.01.1980", "hhmm": "00:00", "ss": "00", "names_hex": ["mu-aes.txt".encode().hex()]},
    {"size": 2500, "date": "01.01.1980", "hhmm": "00:00", "ss": "00", "names_hex": ["nu-aes.bin".encode().hex()]},
]}
SECRET_A = "secret-A".encode().hex()


def aes_case(name, extracted, wrong_password_run=False):
    """An AES archive: its listing and its run with the password, leaving the files named (exit 3
    when an entry fails); the sound ones also without a password and with a wrong one (each entry
    fails, nothing is extracted, exit 3)."""
    exit_code = 0 if len(extracted) == 2 and not name.endswith("badcrc") else 3
    runs = [{"exit": exit_code, "password_hex": SECRET_A, "args": ["-d"], "files": [AES_FILES[f] for f in extracted]}]
    if wrong_password_run:
        runs += [{"exit": 3, "args": ["-d"], "files": []},
                 {"exit": 3, "password_hex": "wrong".encode().hex(), "args": ["-d"], "files": []}]
    return {"id": "zip-" + name, "archive": "zip/%s.zip" % name, "kind": "zip", "listing": AES_LISTING, "runs": runs}


EXTRA_CASES = [
    aes_case("aes128-7zz", ["mu", "nu"], True),
    aes_case("aes256-7zz", ["mu", "nu"], True),
    aes_case("aes256-ae1", ["mu", "nu"], True),
    aes_case("aes256-ae1-badcrc", ["mu", "nu"]),  # the CRC mismatch keeps its file
    aes_case("aes128-altered", ["nu"]),
    aes_case("aes128-short", ["mu"]),
    aes_case("aes128-strength4", ["nu"]),
]

# Entries the set expects refused that this repository decodes (bzip2 and LZMA): each extraction
# run also leaves them, with the content the set's manifest gives.
DECODED_METHODS = {12, 14}


def decoded_files(case):
    return [{"paths_hex": [e["name_hex"]], "size": e["size"], "sha256": e["content_sha256"], "optional": False}
            for e in case.get("entries", []) if e.get("method") in DECODED_METHODS]


# Archives made here for the bzip2, LZMA, xz and Zstandard decoders and the refusals next to them
# (tests/data/README.md): every entry dated 17.05.2024 10:30:00; per archive its entries, whether
# each is extracted, and the password when there is one.
LOCAL_DATE = ("17.05.2024", "10:30", "00")
MU = ("mu-text.txt", 10080, "549d119f9b3e24f43e70417275afbbc4406cfba19c07242cff414d1e0fa24396")
NU = ("nu-random.bin", 3000, "11ab6df72059376490c34b91476e96fa65c4c3e0408f13d0e74285b149b89b52")
XI = ("xi-frames.txt", 4880, "b0684596ce4c3c8f9cc08c5eaf483e35e537ec2df94554a51fc2a465aba15d4d")
LOCAL_CASES = [
    ("zip-bzip2-7zz", "zip/bzip2-7zz.zip", [(MU, True), (NU, True)]),
    ("zip-lzma-eos", "zip/lzma-eos.zip", [(MU, True), (NU, True)]),
    ("zip-lzma-no-eos", "zip/lzma-no-eos.zip", [(MU, True), (NU, True)]),
    ("zip-xz-7zz", "zip/xz-7zz.zip", [(MU, True), (NU, True)]),
    ("zip-zstd-py", "zip/zstd-py.zip", [(MU, True), (NU, True), (XI, True)]),
    ("zip-zstd-method20-py", "zip/zstd-method20-py.zip", [(MU, True), (NU, True), (XI, True)]),
    ("zip-xz-zipcrypto-7zz", "zip/xz-zipcrypto-7zz.zip", [(MU, True), (NU, True)], "secret-A"),
    ("zip-ppmd", "zip/ppmd.zip", [(MU, False), (NU, False)]),
    ("zip-strong-flag", "zip/strong-flag.zip", [(MU, False), (NU, True)]),
]


def local_case_lines(case_id, archive, entries, password=None):
    out = [f"C {case_id} {archive} zip", "L 0"]
    date, hhmm, ss = LOCAL_DATE
    out += [f"l {size} {date} {hhmm} {ss} {name.encode().hex()}" for (name, size, _), _ in entries]
    all_extracted = all(extracted for _, extracted in entries)
    out.append(f"R {0 if all_extracted else 3} {password.encode().hex() if password else '-'} -d")
    out += [f"F {name.encode().hex()} {size} {sha} 0 0" for (name, size, sha), extracted in entries if extracted]
    return out


def hexlist(values, any_flag):
    return "*" if any_flag else ",".join(values)


def main(path):
    manifest = json.load(open(path, encoding="utf-8"))
    out = []
    for case in manifest["cases"] + EXTRA_CASES:
        case_id = CASE_IDS.get(case["archive"], case["id"])
        out.append(f"C {case_id} {case['archive']} {case['kind']}")
        listing = case.get("listing")
        if listing:
            out.append(f"L {listing['exit']}")
            for line in listing.get("lines", []):
                names = hexlist(line["names_hex"], line.get("name_any"))
                out.append(f"l {line['size']} {line['date']} {line['hhmm']} {line['ss']} {names}")
        for run in case.get("runs", []):
            password = run.get("password_hex") or "-"
            args = ",".join(run["args"]) or "-"
            out.append(f"R {run['exit']} {password} {args}")
            for f in decoded_files(case) + run.get("files", []) + EXTRA_FILES.get((case["id"], args), []):
                paths = hexlist(f["paths_hex"], f.get("any_name"))
                out.append(f"F {paths} {f['size']} {f['sha256']} {int(f['optional'])} {int(bool(f.get('any_name')))}")
    for local in LOCAL_CASES:
        out += local_case_lines(*local)
    open("tests/data/expectations.txt", "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
