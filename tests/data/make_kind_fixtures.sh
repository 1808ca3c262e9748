#!/bin/sh
# Writes tests/data/kinds/: containers built on ZIP, as their own tools write them.
# Run from the repository's top folder:  sh tests/data/make_kind_fixtures.sh
#
#   app.jar     `jar cf` (OpenJDK) of two classes' worth of text files in a package folder: deflated
#               entries with data descriptors, META-INF/MANIFEST.MF first
#   book.epub   `zip -X` (Info-ZIP): "mimetype" stored first, then the book's folders deflated
set -eu
out=$(pwd)/tests/data/kinds
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/jar/org/example" "$work/epub/META-INF" "$work/epub/OEBPS"
printf 'class Hello, as text\n' > "$work/jar/org/example/Hello.txt"
printf 'resource line\nresource line\nresource line\n' > "$work/jar/org/example/data.properties"
(cd "$work/jar" && jar cf "$out/app.jar" org)
printf 'application/epub+zip' > "$work/epub/mimetype"
printf '<?xml version="1.0"?>\n<container/>\n' > "$work/epub/META-INF/container.xml"
printf '<html><body>Chapter one</body></html>\n' > "$work/epub/OEBPS/ch1.xhtml"
rm -f "$out/book.epub"
(cd "$work/epub" && zip -q -X -0 "$out/book.epub" mimetype && zip -q -X -r "$out/book.epub" META-INF OEBPS)
