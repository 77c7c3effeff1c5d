#!/usr/bin/env bash
# Builds with warnings as errors and runs every test (benchmarks and fuzzers are not run).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-test"
bash "$root/scripts/build.sh" "$build" -DFAB_WERROR=ON
jobs="$(nproc)"
cd "$build"
ctest --output-on-failure --timeout 300 -j "$jobs"
