#!/usr/bin/env bash
# Installs the Debian packages the project needs, where missing. Safe to run again.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev
      libcli11-dev nlohmann-json3-dev srecord stm32flash xvfb xauth imagemagick x11-apps
      clang-format ccache dpkg-dev lintian desktop-file-utils xdotool bash-completion
      qt6-translations-l10n python3)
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
