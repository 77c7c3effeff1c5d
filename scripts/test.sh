#!/usr/bin/env bash
# Builds (scripts/build.sh: same tree as scripts/play.sh) and runs every test; benchmarks and fuzzers
# are not run. Without a display the tests run inside a virtual X server, so the window tests run too.
# Usage: scripts/test.sh [--quiet] [--build-type TYPE] [ctest options...]
#   $FAB_JOBS  parallel build jobs and test processes (default: one per core)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -q|--quiet) build_args+=("$1"); shift ;;
    --build-type) build_args+=("$1" "${2:-}"); shift 2 || shift ;;
    --build-type=*) build_args+=("$1"); shift ;;
    *) break ;;
  esac
done
build="$root/build"
bash "$root/scripts/build.sh" "${build_args[@]}" "$build"
jobs="${FAB_JOBS:-$(nproc)}"
cd "$build"
ctest_args=(--output-on-failure --timeout 300 -j "$jobs" "$@")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" ctest "${ctest_args[@]}"
fi
exec ctest "${ctest_args[@]}"
