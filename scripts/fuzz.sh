#!/usr/bin/env bash
# Builds the fuzz targets with clang (preset "fuzz", in build-fuzz) and runs one of them.
#   scripts/fuzz.sh [SECONDS] [JOBS]           default: 60 seconds, 1 job (at most 4 on a shared machine)
#   FUZZER=script scripts/fuzz.sh 600          another target: content (default), content_folder, script,
#                                              png, build_list, save
#   FUZZ_MAX_LEN=16384 scripts/fuzz.sh         longer inputs (default 4096 bytes)
# Seeds come from fuzz/corpus_<target> (content: fuzz/corpus; save: fuzz/save_corpus) and, for PNG, from the test content. New
# interesting inputs go to build-fuzz/corpus/<target> (the seeds stay untouched); crashes, timeouts and
# leaks are written to build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
fuzzer=${FUZZER:-content}
case "$fuzzer" in
  content|content_folder|script|png|build_list|save) ;;
  *) echo "fuzz.sh: unknown FUZZER '$fuzzer'" >&2; exit 2 ;;
esac
# Several fuzzers may start at once: one builds, the others wait for it.
mkdir -p build-fuzz
(
  flock 9
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
) 9>build-fuzz/.build.lock
src=$PWD
seeds=("$src/fuzz/corpus")
[ "$fuzzer" != content ] && seeds=("$src/fuzz/corpus_$fuzzer")
[ "$fuzzer" = png ] && seeds+=("$src/tests/content")
[ "$fuzzer" = save ] && seeds=("$src/fuzz/save_corpus")
mkdir -p "build-fuzz/corpus/$fuzzer" "build-fuzz/artifacts/$fuzzer"
cd build-fuzz  # parallel jobs write their fuzz-N.log here
args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len="${FUZZ_MAX_LEN:-4096}"
      -artifact_prefix="artifacts/$fuzzer/" -print_final_stats=1)
dict="$src/fuzz/$fuzzer.dict"
[ "$fuzzer" = content_folder ] && dict="$src/fuzz/content.dict"
[ -f "$dict" ] && args+=(-dict="$dict")
if [ "$jobs" -gt 1 ]; then args+=(-jobs="$jobs" -workers="$jobs"); fi
exec "./fuzz/${fuzzer}_fuzzer" "${args[@]}" "corpus/$fuzzer" "${seeds[@]}"
