#!/bin/sh
# Writes tests/data/ppmd/: ZIP archives whose entries are PPMd (method 98) data, made by 7-Zip's
# command-line tool (7zz 26.02, Debian package 7zip). Run from the repository's top folder:
#   sh tests/data/make_ppmd_fixtures.sh
# The texts are generated here (a seeded word salad with numbered lines), so each run writes the
# same packed data; 7zz stamps the files' dates, and the encrypted entries get new salts and
# initialisation vectors each run.
#
# 7zz picks the restoration method by level: 0 (restart) below -mx=7, 1 (cut off) from -mx=7 on.
# It also lowers the memory to what the file's size can use (192 MiB becomes 4 MiB for these texts),
# and stores files that PPMd would make larger (so it writes no PPMd entry of 0 or 1 bytes; the
# tests decode the first 0 and 1 bytes of a longer entry instead). What each entry's parameter word
# holds is in the table: order, memory in MiB, restoration method.
#
#   archive        7zz switches                        entry       word        notes
#   o2-m1.zip      -mm=PPMd -mo=2  -mmem=1m            short.txt   2, 1, 0
#   o6-m1.zip      -mm=PPMd -mo=6  -mmem=1m            salad.txt   6, 1, 0     memory fills: restarts
#   o16-m1r.zip    -mm=PPMd -mo=16 -mmem=1m            salad.txt   16, 1, 0    memory fills: restarts
#   o8-m16.zip     -mm=PPMd -mo=8  -mmem=16m -mx=9     salad.txt   8, 4, 1
#   o16-m1.zip     -mm=PPMd -mo=16 -mmem=1m -mx=9      salad.txt   16, 1, 1    memory fills: cut off
#   o16-m192.zip   -mm=PPMd -mo=16 -mmem=192m -mx=9    salad.txt   16, 4, 1
#   zipcrypto.zip  -mm=PPMd -mo=8 -mmem=16m -mem=ZipCrypto -psecret   note.txt (encrypted)
#   aes256.zip     -mm=PPMd -mo=8 -mmem=16m -mem=AES256 -psecret      note.txt (encrypted)
#
# What 7zz extracts (size, SHA-256), printed at the end of the run:
#   short.txt  54573   d53c6e1e38946d4d04848306664db2026c23b6b4c1d1642124b30cb3385307a6
#   salad.txt  140031  bf024ebb4995d1e2754922b523116685c3580b9bd58864a4d46d93071ae098ba
#   note.txt   11354   7a2fa02155d32a0aecef4a17428a1ccf34521cde5567d4dc957184cb87e39199
set -eu
out=tests/data/ppmd
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
rng = random.Random(98)
letters = "etaoinshrdlucmfwypvbgkjqxz"
words = ["".join(rng.choice(letters[:rng.randint(8, 26)]) for _ in range(rng.randint(2, 9)))
         for _ in range(400)]
lines = []
size = 0
n = 0
while size < 140000:
    n += 1
    count = rng.randint(4, 16)
    text = " ".join(rng.choice(words) for _ in range(count))
    if rng.random() < 0.3:
        text = text.capitalize() + "."
    line = "%05d %s %d\n" % (n, text, rng.randint(0, 99999))
    lines.append(line)
    size += len(line)
open(work + "/salad.txt", "w").write("".join(lines))
open(work + "/note.txt", "w").write("".join(lines[:150]))
open(work + "/short.txt", "w").write("".join(lines[:700]))
PY

rm -f "$out"/*.zip
make() {
    name=$1
    shift
    (cd "$work" && 7zz a -tzip -bso0 -bsp0 "$name" "$@")
    mv "$work/$name" "$out/$name"
}
make o2-m1.zip -mm=PPMd -mo=2 -mmem=1m short.txt
make o6-m1.zip -mm=PPMd -mo=6 -mmem=1m salad.txt
make o16-m1r.zip -mm=PPMd -mo=16 -mmem=1m salad.txt
make o8-m16.zip -mm=PPMd -mo=8 -mmem=16m -mx=9 salad.txt
make o16-m1.zip -mm=PPMd -mo=16 -mmem=1m -mx=9 salad.txt
make o16-m192.zip -mm=PPMd -mo=16 -mmem=192m -mx=9 salad.txt
make zipcrypto.zip -mm=PPMd -mo=8 -mmem=16m -mem=ZipCrypto -psecret note.txt
make aes256.zip -mm=PPMd -mo=8 -mmem=16m -mem=AES256 -psecret note.txt

# What 7zz extracts, for the tests' table.
for f in "$out"/*.zip; do
    rm -rf "$work/x" && mkdir "$work/x"
    7zz x -bso0 -bsp0 -psecret -o"$work/x" "$f"
    for e in "$work"/x/*; do
        printf '%s %s %s %s\n' "$(basename "$f")" "$(basename "$e")" "$(wc -c < "$e")" \
            "$(sha256sum < "$e" | cut -d' ' -f1)"
    done
done
