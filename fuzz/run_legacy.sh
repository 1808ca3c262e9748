#!/usr/bin/env bash
# Builds the legacy decoder fuzz targets (Clang, libFuzzer, ASan + UBSan) and runs each in turn,
# seeded from the test fixtures; run_ci.sh does the work. Findings land in build-fuzz/artifacts/.
#
#   fuzz/run_legacy.sh [SECONDS_PER_TARGET]      (default 60)
set -euo pipefail
exec "$(dirname "$0")/run_ci.sh" "${1:-60}" unshrink unreduce explode
