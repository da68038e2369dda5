#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing (with sudo unless root): the
# on-demand tools of the scripts that need them (cross compilers, QEMU), which scripts/deps.sh
# leaves out. Safe to run again.
#
#   scripts/need-packages.sh PACKAGE...
set -euo pipefail
need=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
((${#need[@]})) || exit 0
echo "installing: ${need[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
