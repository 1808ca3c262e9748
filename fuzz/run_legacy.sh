#!/usr/bin/env bash
# Builds the legacy decoder fuzz targets (Clang, libFuzzer, ASan + UBSan) and runs each in turn,
# seeded from the test fixtures. Findings land in build-fuzz/artifacts/.
#
#   fuzz/run_legacy.sh [SECONDS_PER_TARGET]      (default 60)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
dir="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DBX_FUZZ=ON -DBX_TESTS=OFF -DBX_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target unshrink_fuzz unreduce_fuzz explode_fuzz >&2
python3 "$root/fuzz/legacy_seeds.py" "$dir/seeds"
mkdir -p "$dir/artifacts"
for target in unshrink unreduce explode; do
  mkdir -p "$dir/corpus/$target"
  "$dir/${target}_fuzz" "$dir/corpus/$target" "$dir/seeds/$target" -max_total_time="$seconds" \
    -timeout=20 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/${target}-" 2>&1 | tail -n 12
done
