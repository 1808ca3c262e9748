#!/usr/bin/env bash
# The fuzz stage of CI: builds the fuzz targets with Clang, libFuzzer, ASan and UBSan and runs each
# for a bounded time, one after the other, seeded from tests/data, the generated seeds and the
# corpora kept in fuzz/corpus. Any finding (crash, sanitizer report, leak, timeout, out of memory)
# fails the stage; the input that shows it lands in BUILD/artifacts/.
#
#   fuzz/run_ci.sh [SECONDS_PER_TARGET [TARGET...]]    (default 45 s, every target)
#
# BX_FUZZ_DIR names the build directory (default build-fuzz); new corpus units collect in
# BUILD/corpus/<target>, never in the repository.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-45}"
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*_fuzz.cpp; do
    name="$(basename "$src" .cpp)"
    targets+=("${name%_fuzz}")
  done
fi
dir="${BX_FUZZ_DIR:-$root/build-fuzz}"
# A fixed seed makes the stage repeat the same mutations on the same code, so a red run can be
# reproduced and a green one does not turn red by chance; BX_FUZZ_SEED=0 lets libFuzzer pick one.
seed="${BX_FUZZ_SEED:-1}"

# Clang brings libFuzzer with its runtime package; when the link probe fails, that package is
# installed explicitly.
"$root/scripts/deps" clang python3
probe() {
  local d
  d="$(mktemp -d)"
  printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
    >"$d/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$d/probe.cpp" -o "$d/probe" >/dev/null 2>&1
  local status=$?
  rm -rf "$d"
  return $status
}
if ! probe; then
  major="$(clang++ -dumpversion | cut -d. -f1)"
  "$root/scripts/deps" "libclang-rt-$major-dev"
  probe || { echo "run_ci.sh: clang++ -fsanitize=fuzzer does not link" >&2; exit 1; }
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DBX_FUZZ=ON -DBX_TESTS=OFF -DBX_SANITIZE=ON -DBX_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/%/_fuzz}" >&2

# Seeds generated from the fixtures, per target; the fixtures themselves for the archive readers.
seeds="$dir/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
python3 "$root/fuzz/inflate_seeds.py" "$seeds/inflate"
python3 "$root/fuzz/legacy_seeds.py" "$seeds"
python3 "$root/fuzz/tar_seeds.py" "$seeds/tar" "$seeds/gzip"
python3 "$root/fuzz/aes_seeds.py" "$seeds/aes"
python3 "$root/fuzz/codec_seeds.py" "$seeds/codec"
mkdir -p "$seeds/zip" "$seeds/archive" "$seeds/packed"
cp -r "$root/tests/data/zip" "$root/tests/data/sfx" "$root/tests/data/span" "$seeds/zip/"
cp -r "$root/tests/data/zip" "$root/tests/data/sfx" "$root/tests/data/span" "$root/tests/data/tar" \
  "$root/tests/data/gz" "$root/tests/data/packed" "$seeds/archive/"
cp "$root"/tests/data/packed/* "$seeds/packed/"

max_len() {
  case "$1" in
  unshrink | unreduce | explode) echo 4096 ;;
  inflate) echo 20000 ;;
  *) echo 65536 ;;
  esac
}

mkdir -p "$dir/artifacts"
failed=()
for target in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$target" "$seeds/$target"
  inputs=("$dir/corpus/$target" "$seeds/$target")
  [ -d "$root/fuzz/corpus/$target" ] && inputs+=("$root/fuzz/corpus/$target")
  [ -d "$root/fuzz/regressions/$target" ] && inputs+=("$root/fuzz/regressions/$target")
  echo "== $target: $seconds s" >&2
  log="$dir/$target.log"
  # The outer timeout only guards against a fuzzer that does not stop by itself.
  if timeout $((seconds + 300)) "$dir/${target}_fuzz" "${inputs[@]}" -max_total_time="$seconds" -seed="$seed" -timeout=20 \
    -rss_limit_mb=2048 -max_len="$(max_len "$target")" -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/${target}-" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^Done" "$log" >&2 || true
  else
    failed+=("$target")
    tail -n 60 "$log" >&2
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "run_ci.sh: findings in: ${failed[*]} (inputs in $dir/artifacts/)" >&2
  exit 1
fi
echo "run_ci.sh: no findings in ${targets[*]}" >&2
