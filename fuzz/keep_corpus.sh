#!/usr/bin/env bash
# Refreshes the corpus kept in the repository for one target: minimises fuzz/corpus/<target> and
# the given directories (for example the build's grown corpus) with libFuzzer's merge, leaving out
# what the test fixtures already cover (they are replayed and seeded anyway), and keeps the result
# small: inputs are cut to a short length and the largest are dropped until the whole fits the cap.
#
#   fuzz/keep_corpus.sh TARGET DIR...      (after fuzz/run_ci.sh has built build-fuzz/)
# BX_FUZZ_DIR names the build directory; BX_KEEP_BYTES the cap (default 262144).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="$1"
shift
dir="${BX_FUZZ_DIR:-$root/build-fuzz}"
cap="${BX_KEEP_BYTES:-262144}"
case "$target" in
unshrink | unreduce | explode) max_len=2048 ;;
inflate) max_len=4096 ;;
*) max_len=8192 ;;
esac
fixtures=()
case "$target" in
tar) fixtures=(tar) ;;
gzip) fixtures=(gz) ;;
packed) fixtures=(packed) ;;
zip) fixtures=(zip sfx span) ;;
archive) fixtures=(zip sfx span tar gz packed) ;;
esac

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/old"
# The fixtures go into the output first, under a prefix, so the merge only adds what they miss.
for f in "${fixtures[@]}"; do
  find "$root/tests/data/$f" -type f | while read -r file; do
    cp "$file" "$work/out/fixture-$(basename "$(dirname "$file")")-$(basename "$file")"
  done
done
[ -d "$root/fuzz/corpus/$target" ] && cp -r "$root/fuzz/corpus/$target/." "$work/old/"
"$dir/${target}_fuzz" -merge=1 -max_len="$max_len" "$work/out" "$work/old" "$@" >"$work/merge.log" 2>&1 || {
  tail -n 20 "$work/merge.log" >&2
  exit 1
}
rm -f "$work/out"/fixture-*
# Largest first out until the rest fits.
while [ "$(du -sb "$work/out" | cut -f1)" -gt "$cap" ]; do
  rm -f "$work/out/$(ls -S "$work/out" | head -n 1)"
done
rm -rf "$root/fuzz/corpus/$target"
mkdir -p "$root/fuzz/corpus/$target"
cp "$work/out"/* "$root/fuzz/corpus/$target/" 2>/dev/null || true
echo "$target: $(ls "$root/fuzz/corpus/$target" | wc -l) inputs, $(du -sb "$root/fuzz/corpus/$target" | cut -f1) bytes" >&2
