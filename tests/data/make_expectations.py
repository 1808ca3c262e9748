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


def hexlist(values, any_flag):
    return "*" if any_flag else ",".join(values)


def main(path):
    manifest = json.load(open(path, encoding="utf-8"))
    out = []
    for case in manifest["cases"]:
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
            for f in run.get("files", []) + EXTRA_FILES.get((case["id"], args), []):
                paths = hexlist(f["paths_hex"], f.get("any_name"))
                out.append(f"F {paths} {f['size']} {f['sha256']} {int(f['optional'])} {int(bool(f.get('any_name')))}")
    open("tests/data/expectations.txt", "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
