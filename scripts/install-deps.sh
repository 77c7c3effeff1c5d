#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with. Idempotent: does nothing when
# all are present. Runs as root or through sudo. The package manager's output goes to a log file; it is
# shown (its last lines) only when the install fails.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  libepoxy-dev libegl-dev libegl1-mesa-dev libgl1-mesa-dri libglfw3-dev
  libglm-dev libstb-dev libpng-dev libbullet-dev libflatbuffers-dev flatbuffers-compiler
  libopenal-dev libxkbcommon-dev xkb-data libx11-data libopenxr-dev openxr-layer-corevalidation
  libfreetype-dev libfontconfig-dev libharfbuzz-dev libicu-dev
  fonts-dejavu-core fonts-dejavu-extra
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev libfmt-dev
  xvfb xauth
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
log="$(mktemp "${TMPDIR:-/tmp}/fabrikon-apt.XXXXXX.log")"
echo "Installing ${#missing[@]} Debian packages (log: $log): ${missing[*]}"
run() {
  if ! "$@" >>"$log" 2>&1; then
    echo "install-deps: '$*' failed; the last lines of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}
run $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
run $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
rm -f "$log"
echo "Installed."
