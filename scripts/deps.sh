#!/usr/bin/env bash
# Installs the Debian packages the project needs, where missing. Safe to run again.
#
#   scripts/deps.sh           what building and running the three programs needs (the main
#                             job, scripts/demo.sh)
#   scripts/deps.sh --tests   that and the tools of the tests, checks, benchmarks and the
#                             package (scripts/test.sh)
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config gettext qt6-base-dev libcli11-dev nlohmann-json3-dev libelf-dev
      zlib1g-dev libunicorn-dev libsqlite3-dev libpq-dev libssl-dev)
if [ "${1:-}" = "--tests" ]; then
  # gcc-arm-none-eabi builds the ELF test images from source (a checked-in one stands in
  # without it).
  pkgs+=(libgtest-dev libgmock-dev libbenchmark-dev srecord stm32flash xvfb xauth imagemagick
         x11-apps clang-format ccache dpkg-dev lintian desktop-file-utils xdotool
         bash-completion qt6-translations-l10n python3 python3-jsonschema python3-polib gcc-arm-none-eabi
         postgresql sqlite3)
elif [ $# -gt 0 ]; then
  echo "usage: scripts/deps.sh [--tests]" >&2
  exit 2
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
