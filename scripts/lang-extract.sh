#!/usr/bin/env bash
# Lists every translatable text of the sources as a gettext template (kolibra.pot):
#   scripts/lang-extract.sh OUT.pot
# The texts are the ones marked with Tr, TrC, TrF and N_ (files/Lang.h).
set -euo pipefail
out=${1:?usage: scripts/lang-extract.sh OUT.pot}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
find port protocol files procedures cli ui -name '*.cpp' -o -name '*.h' | LC_ALL=C sort |
  xgettext --from-code=UTF-8 --language=C++ --no-wrap --sort-by-file \
    --keyword= --keyword=Tr --keyword=TrC:1c,2 --keyword=TrF --keyword=N_ \
    --package-name=Kolibra --files-from=- --output="$out"
