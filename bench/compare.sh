#!/usr/bin/env bash
# Times bxunzip against the peer programs (Info-ZIP unzip, 7zz, bsdtar, GNU tar) on a corpus of its
# own: extraction and listing, rounds alternating between the tools, medians of wall time, CPU time
# and peak memory, and the ratio bxunzip/peer of the wall times. See bench/README.md.
#
#   bench/compare.sh [--quick] [--rounds N] [--work DIR] [--out FILE] [--only CASE...]
#
# --quick: 3 rounds on a small corpus (32 MiB entry, 5,000 files, 50,000 for the many-entry cases)
# in build/bench-corpus-quick.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

quick=0
rounds=""
work=""
out=""
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --rounds) rounds="$2"; shift ;;
    --work) work="$2"; shift ;;
    --out) out="$2"; shift ;;
    --only) shift; only=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$quick" = 1 ]; then
  size_mib=32; files=5000; many=50000
  : "${rounds:=3}" "${work:=build/bench-corpus-quick}" "${out:=build/bench-compare-quick.md}"
else
  size_mib=256; files=50000; many=1000000
  : "${rounds:=5}" "${work:=build/bench-corpus}" "${out:=build/bench-compare.md}"
fi

# The peers and the tools the corpus and the timing need (Debian packages, as root).
need=()
for pair in unzip:unzip 7zz:7zip bsdtar:libarchive-tools tar:tar python3:python3 /usr/bin/time:time bzip2:bzip2 \
  xz:xz-utils zstd:zstd libdeflate-gunzip:libdeflate-tools; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || need+=("${pair##*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y "${need[@]}" >/dev/null 2>&1 || {
    $SUDO apt-get update >/dev/null
    $SUDO apt-get install -y "${need[@]}"
  }
fi

bx="$(scripts/build | tail -n 1)/bxunzip"
python3 bench/compare.py corpus "$work" --size-mib "$size_mib" --files "$files" --million "$many" \
  --legacy ../shared/bench-data
{
  echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} >&2
python3 bench/compare.py run "$work" --bx "$bx" --rounds "$rounds" --markdown "$out" ${only[@]+--only "${only[@]}"}
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
echo "table written to $out" >&2
