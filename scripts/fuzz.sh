#!/usr/bin/env bash
# Builds the content fuzzer with clang (preset "fuzz", in build-fuzz) and runs it.
#   scripts/fuzz.sh [SECONDS] [JOBS]     default: 60 seconds, 1 job (at most 4 on a shared machine)
#   FUZZ_MAX_LEN=16384 scripts/fuzz.sh   longer inputs (default 4096 bytes)
#   FUZZ_TARGET=save scripts/fuzz.sh     the save reader instead (seeds fuzz/save_corpus, new inputs
#                                        build-fuzz/save_corpus)
# New interesting inputs go to build-fuzz/corpus (the seeds in fuzz/corpus stay untouched); crashes,
# timeouts and leaks are written to build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
cmake --preset fuzz >/dev/null
src=$PWD
if [ "${FUZZ_TARGET:-content}" = save ]; then
  cmake --build build-fuzz --target save_fuzzer
  mkdir -p build-fuzz/save_corpus build-fuzz/artifacts
  cd build-fuzz
  args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len="${FUZZ_MAX_LEN:-4096}"
        -artifact_prefix=artifacts/save- -print_final_stats=1)
  if [ "$jobs" -gt 1 ]; then args+=(-jobs="$jobs" -workers="$jobs"); fi
  exec ./fuzz/save_fuzzer "${args[@]}" save_corpus "$src/fuzz/save_corpus"
fi
cmake --build --preset fuzz
mkdir -p build-fuzz/corpus build-fuzz/artifacts
cd build-fuzz  # parallel jobs write their fuzz-N.log here
args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len="${FUZZ_MAX_LEN:-4096}" -dict="$src/fuzz/content.dict"
      -artifact_prefix=artifacts/ -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then args+=(-jobs="$jobs" -workers="$jobs"); fi
exec ./fuzz/content_fuzzer "${args[@]}" corpus "$src/fuzz/corpus"
