#!/usr/bin/env bash
# Builds and starts the game. Arguments go to `fabrikon` (see `fabrikon --help`).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" "$root/build" >/dev/null
exec "$root/build/app/fabrikon" "$@"
