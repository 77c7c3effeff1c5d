#!/usr/bin/env bash
# Installs the dependencies, then configures and builds the project with CMake and Ninja.
# Usage: scripts/build.sh [--quiet] [--build-type TYPE] [build-dir] [extra cmake options...]
#   build-dir      default: build (shared by scripts/play.sh and scripts/test.sh)
#   --build-type   Release (the default; what benchmarks are measured with), RelWithDebInfo or Debug;
#                  also $FAB_BUILD_TYPE
#   --quiet        no progress; the build's output is shown only when it fails; also $FAB_QUIET=1
#   $FAB_JOBS      parallel jobs (default: Ninja's choice, about one per core)
# Warnings are errors, so a play build and a test build are the same tree and nothing is built twice.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
quiet="${FAB_QUIET:-0}"
type="${FAB_BUILD_TYPE:-Release}"
while [ $# -gt 0 ]; do
  case "$1" in
    -q|--quiet) quiet=1; shift ;;
    --build-type) [ $# -ge 2 ] || { echo "build.sh: --build-type needs a value" >&2; exit 2; }
                  type="$2"; shift 2 ;;
    --build-type=*) type="${1#*=}"; shift ;;
    *) break ;;
  esac
done
case "$type" in
  Release|RelWithDebInfo|Debug) ;;
  *) echo "build.sh: build type must be Release, RelWithDebInfo or Debug, not '$type'" >&2; exit 2 ;;
esac
build="$root/build"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build="$1"
  shift
fi

bash "$root/scripts/install-deps.sh"

log="$(mktemp "${TMPDIR:-/tmp}/fabrikon-build.XXXXXX.log")"
trap 'rm -f "$log"' EXIT
show_failure() {
  echo "build.sh: $1 failed; its output:" >&2
  tail -n 60 "$log" >&2
  exit 1
}
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
# A tree configured the same way is left to Ninja, which reruns CMake itself when a CMakeLists changes.
cache="$build/CMakeCache.txt"
if [ $# -gt 0 ] || [ ! -f "$build/build.ninja" ] || ! grep -qx "CMAKE_BUILD_TYPE:STRING=$type" "$cache" ||
   ! grep -qx "FAB_WERROR:BOOL=ON" "$cache"; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DFAB_WERROR=ON "$@" >"$log" 2>&1 ||
    show_failure "configuring ($build)"
fi
jobs=()
[ -n "${FAB_JOBS:-}" ] && jobs=(-j "$FAB_JOBS")
if [ "$quiet" = 1 ]; then
  ninja -C "$build" "${jobs[@]}" >"$log" 2>&1 || show_failure "building ($build)"
else
  [ -f "$build/.ninja_log" ] || echo "Building Fabrikon ($type) in $build: the first build takes a few minutes."
  ninja -C "$build" "${jobs[@]}"
fi
