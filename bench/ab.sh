#!/usr/bin/env bash
# Times two builds of bxunzip against each other on one archive: each round extracts it (with -d)
# once with each program into a fresh directory beside the archive, alternating which goes first;
# prints the median wall times and the ratio B/A. For changes whose cost must stay within a bound.
#
#   bench/ab.sh PROGRAM_A PROGRAM_B ARCHIVE [ROUNDS]
set -euo pipefail
a="$(realpath "$1")"
b="$(realpath "$2")"
archive="$(realpath "$3")"
rounds="${4:-7}"
work="$(dirname "$archive")/ab-work"

once() {  # program -> wall seconds of one extraction
  rm -rf "$work"
  mkdir -p "$work"
  local start end
  start=$(date +%s.%N)
  (cd "$work" && "$1" -d "$archive" >/dev/null)
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

ta=()
tb=()
for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 0)); then
    ta+=("$(once "$a")")
    tb+=("$(once "$b")")
  else
    tb+=("$(once "$b")")
    ta+=("$(once "$a")")
  fi
done
rm -rf "$work"
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
ma=$(median "${ta[@]}")
mb=$(median "${tb[@]}")
echo "A: $a  median ${ma} s  (${ta[*]})"
echo "B: $b  median ${mb} s  (${tb[*]})"
echo "B/A: $(echo "scale=3; $mb / $ma" | bc)"
