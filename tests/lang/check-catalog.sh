#!/usr/bin/env bash
# The catalog checker on a small source tree of its own: a clean catalog passes, and each
# kind of fault fails with its place named.
#   tests/lang/check-catalog.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: check-catalog.sh SOURCE_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp"/{scripts,port,protocol,files,procedures,cli,ui,po}
cp "$src/scripts/lang-extract.sh" "$src/scripts/check-catalog.py" "$tmp/scripts/"
cat >"$tmp/port/Texts.cpp" <<'CPP'
const char* const Table[] = {N_("Tabelle")};
void Show() {
    Tr("Lesen");
    TrC("button", "Lesen");
    TrF("Fehler bei {0} ist: {1}", a, b);
    Tr("Zeile\n");
}
CPP
header='msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
'
good='msgid "Tabelle"
msgstr "Table"

msgid "Lesen"
msgstr "Reading"

msgctxt "button"
msgid "Lesen"
msgstr "Read"

msgid "Fehler bei {0} ist: {1}"
msgstr "Difference at {0}: read {1}"

msgid "Zeile\n"
msgstr "Line\n"
'
fails=0
# expect RC MESSAGE: the checker ends with RC and prints MESSAGE.
expect() {
  local rc=0 out
  out=$("$tmp/scripts/check-catalog.py" --root "$tmp" 2>&1) || rc=$?
  if [ "$rc" -ne "$1" ] || ! grep -qF -- "$2" <<<"$out"; then
    echo "FAIL: wanted exit $1 and '$2', got exit $rc:"
    echo "$out"
    fails=$((fails + 1))
  fi
}
fragment() {  # fragment NAME BODY
  printf '%s\n%s' "$header" "$2" >"$tmp/po/$1"
}

fragment en.po "$good"
expect 0 "5 texts, all translated"

# A text of the sources without its entry, and one with an empty entry.
fragment en.po "${good/msgid \"Tabelle\"
msgstr \"Table\"/}"
expect 1 'port/Texts.cpp:1: no English entry for "Tabelle"'
fragment en.po "${good/\"Reading\"/\"\"}"
expect 1 'po/en.po:8: the entry for "Lesen" is empty (port/Texts.cpp:3)'
fragment en.po "${good/msgid \"Lesen\"/#, fuzzy
msgid \"Lesen\"}"
expect 1 'the entry for "Lesen" is fuzzy'

# An entry no source uses, live or obsolete.
fragment en.po "$good
msgid \"Schreiben\"
msgstr \"Writing\"
"
expect 1 'po/en.po:21: unused entry "Schreiben": no source has this text'
fragment en.po "$good
#~ msgid \"Schreiben\"
#~ msgstr \"Writing\"
"
expect 1 'po/en.po:21: obsolete entry "Schreiben"'

# Parameters that differ, as sets.
fragment en.po "${good/read \{1\}/read \{2\}}"
expect 1 'po/en.po:15: the parameters of "Fehler bei {0} ist: {1}" are {0,1}, the translation has {0,2}'
moved="Read {1}, difference at {0}"
fragment en.po "${good/Difference at \{0\}: read \{1\}/$moved}"
expect 0 "all translated"

# One text translated two ways in two fragments; the same way is fine.
fragment en.po "$good"
fragment en.cli.po 'msgid "Lesen"
msgstr "Read out"
'
expect 1 'po/en.po:8: "Lesen" is translated differently in po/en.cli.po:5'
fragment en.cli.po 'msgid "Lesen"
msgstr "Reading"
'
expect 0 "all translated"
rm "$tmp/po/en.cli.po"

# What msgfmt --check refuses: a translation that drops the closing newline.
fragment en.po "${good/\"Line\\n\"/\"Line\"}"
expect 1 "msgfmt --check refuses the catalog"

if [ "$fails" -ne 0 ]; then
  echo "$fails case(s) failed"
  exit 1
fi
echo "all cases passed"
