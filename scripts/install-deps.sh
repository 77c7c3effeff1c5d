#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with. Idempotent: does nothing when
# all are present. Runs as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  libepoxy-dev libegl-dev libegl1-mesa-dev libgl1-mesa-dri libglfw3-dev
  libglm-dev libstb-dev libpng-dev libbullet-dev libflatbuffers-dev flatbuffers-compiler
  libopenal-dev libxkbcommon-dev xkb-data libx11-data libopenxr-dev openxr-layer-corevalidation
  libfreetype-dev libfontconfig-dev fonts-dejavu-core libharfbuzz-dev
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

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install packages" >&2; exit 1; }
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
