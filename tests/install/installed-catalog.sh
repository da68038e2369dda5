#!/usr/bin/env bash
# The English catalog of an installed tree: share/locale/en/LC_MESSAGES/kolibra.mo is there,
# msgunfmt reads it, it holds every translated entry of po/en*.po, and an installed
# kolibra-cli that can be asked for English (--lang en) finds it and speaks it.
#
#   installed-catalog.sh SOURCE PREFIX            # a tree with bin/ and share/locale/
#   installed-catalog.sh SOURCE --install BUILD   # cmake --install BUILD into a temporary prefix
set -euo pipefail
src=$(cd "${1:?usage: installed-catalog.sh SOURCE PREFIX | SOURCE --install BUILD}" && pwd)
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ "${1:-}" = --install ]; then
  cmake --install "$2" --prefix "$tmp/prefix" >/dev/null
  prefix=$tmp/prefix
else
  prefix=$(cd "$1" && pwd)
fi
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mo=$prefix/share/locale/en/LC_MESSAGES/kolibra.mo
[ -f "$mo" ] || fail "no $mo"
msgunfmt --no-wrap -o "$tmp/installed.po" "$mo" || fail "msgunfmt cannot read $mo"
# What the sources' fragments translate, joined as the build joins them; fuzzy and empty
# entries do not reach a compiled catalog.
msgcat --use-first --no-wrap -o "$tmp/joined.po" "$src"/po/en*.po
msgattrib --translated --no-fuzzy --no-obsolete --no-wrap -o "$tmp/wanted.po" "$tmp/joined.po"
# Every wanted entry is in the installed catalog, with the same translation.
wanted=$(grep -c '^msgid ' "$tmp/wanted.po" || true)
installed=$(grep -c '^msgid ' "$tmp/installed.po" || true)
[ "$installed" -eq "$wanted" ] ||
  fail "the installed catalog has $installed entries, po/en*.po translates $wanted"
diff <(msgcat --sort-output --no-wrap "$tmp/wanted.po" | grep -v '^#') \
  <(msgcat --sort-output --no-wrap "$tmp/installed.po" | grep -v '^#') >"$tmp/diff" ||
  fail "the installed catalog differs from po/en*.po: $(head -20 "$tmp/diff")"
# One of the texts a user meets first: the verify's difference, its values in place.
grep -qx 'msgid "Fehler bei {0} ist: {1} soll: {2}"' "$tmp/installed.po" ||
  fail "the installed catalog has no entry for the verify's difference"

# The installed command line in English, where it takes --lang: an image file that is not
# there, in both languages.
cli=$prefix/bin/kolibra-cli
if [ -x "$cli" ] && "$cli" --help 2>&1 | grep -q -- '--lang'; then
  export XDG_CONFIG_HOME=$tmp/config HOME=$tmp/home
  out=$("$cli" load "$tmp/none.hex" --lang en 2>&1 || true)
  grep -qx 'no file' <<<"$out" || fail "kolibra-cli load --lang en did not say 'no file': $out"
  out=$("$cli" load "$tmp/none.hex" 2>&1 || true)
  grep -qx 'keine Datei' <<<"$out" || fail "kolibra-cli load in German: $out"
  echo "installed kolibra-cli speaks English on request"
else
  echo "kolibra-cli takes no --lang yet: its English is not asked for"
fi
echo "installed catalog ok ($installed entries)"
