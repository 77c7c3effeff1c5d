#!/usr/bin/env bash
# Builds with warnings as errors and runs every test (benchmarks and fuzzers are not run). Without a
# display the tests run inside a virtual X server, so the desktop-window tests run too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-test"
bash "$root/scripts/build.sh" "$build" -DFAB_WERROR=ON
jobs="$(nproc)"
cd "$build"
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure --timeout 300 -j "$jobs"
fi
exec ctest --output-on-failure --timeout 300 -j "$jobs"
