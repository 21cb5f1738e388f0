#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tivona need.
# Quiet, and safe to run any number of times.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev qt6-translations-l10n
  libchm-dev libchm-bin fp-utils
  fonts-dejavu-core fontconfig
  clang libclang-rt-14-dev clang-format
  xvfb xauth
  dpkg-dev file man-db desktop-file-utils appstream
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
