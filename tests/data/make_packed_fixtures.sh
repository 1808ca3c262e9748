#!/bin/sh
# Writes tests/data/packed/: whole .xz, .bz2 and .zst files made by the xz, bzip2, zstd and tar
# command-line tools. Run from the repository's top folder:  sh tests/data/make_packed_fixtures.sh
#
#   note.txt.{xz,bz2,zst}       a 4,000-byte text, one stream
#   piped.zst                   the same text compressed from a pipe: no content size in the frame
#   two-streams.{xz,bz2,zst}    "first stream\n" and "second stream\n", each compressed alone, the
#                               two files put one after the other
#   tree.{txz,tbz2,tzst}        a tar (GNU format) of tree/a.txt and tree/sub/b.txt, compressed
#   tree.tar.xz                 the same tar as tree.txz under its long name
set -eu
out=tests/data/packed
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i=0
while [ $i -lt 100 ]; do
    printf 'line %03d of the note, the same words again and again\n' $i
    i=$((i + 1))
done | head -c 4000 > "$work/note.txt"
printf 'first stream\n' > "$work/first"
printf 'second stream\n' > "$work/second"
mkdir -p "$work/tree/sub"
printf 'a in the tree\n' > "$work/tree/a.txt"
printf 'b below it\n' > "$work/tree/sub/b.txt"
(cd "$work" && tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime=2024-05-17 \
    -cf tree.tar tree)
xz -9 -c "$work/note.txt" > "$out/note.txt.xz"
bzip2 -9 -c "$work/note.txt" > "$out/note.txt.bz2"
zstd -q -19 -c "$work/note.txt" > "$out/note.txt.zst"
zstd -q -c < "$work/note.txt" > "$out/piped.zst"
for tool in "xz:xz" "bzip2:bz2" "zstd -q:zst"; do
    cmd=${tool%%:*}
    ext=${tool##*:}
    { $cmd -c "$work/first"; $cmd -c "$work/second"; } > "$out/two-streams.$ext"
done
xz -c "$work/tree.tar" > "$out/tree.txz"
cp "$out/tree.txz" "$out/tree.tar.xz"
bzip2 -c "$work/tree.tar" > "$out/tree.tbz2"
zstd -q -c "$work/tree.tar" > "$out/tree.tzst"
