#!/usr/bin/env bash
# Builds the content fuzzer with clang (preset "fuzz", in build-fuzz) and runs it.
#   scripts/fuzz.sh [SECONDS] [JOBS]     default: 60 seconds, 1 job (at most 4 on a shared machine)
#   FUZZ_MAX_LEN=16384 scripts/fuzz.sh   longer inputs (default 4096 bytes)
# New interesting inputs go to build-fuzz/corpus (the seeds in fuzz/corpus stay untouched); crashes,
# timeouts and leaks are written to build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
src=$PWD
mkdir -p build-fuzz/corpus build-fuzz/artifacts
cd build-fuzz  # parallel jobs write their fuzz-N.log here
args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len="${FUZZ_MAX_LEN:-4096}" -dict="$src/fuzz/content.dict"
      -artifact_prefix=artifacts/ -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then args+=(-jobs="$jobs" -workers="$jobs"); fi
exec ./fuzz/content_fuzzer "${args[@]}" corpus "$src/fuzz/corpus"
