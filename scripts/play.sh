#!/usr/bin/env bash
# Builds (scripts/build.sh, progress on stderr) and starts the game; the first build takes a few minutes.
# Usage: scripts/play.sh [--quiet] [fabrikon options...]    (see `fabrikon --help`)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_args=()
if [ "${1:-}" = "--quiet" ] || [ "${1:-}" = "-q" ]; then
  build_args+=(--quiet)
  shift
fi
bash "$root/scripts/build.sh" "${build_args[@]}" "$root/build" >&2
exec "$root/build/app/fabrikon" "$@"
