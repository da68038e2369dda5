#!/usr/bin/env bash
# Builds the Debian package kolibra_<version>_<arch>.deb into build/ (or the build folder
# given as $1): the programs, the catalog, the desktop entry and icon, the manual pages and
# the bash completion, with the runtime libraries as its only dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
scripts/build.sh "$dir"
rm -f "$dir"/kolibra_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/kolibra_*.deb
