#!/usr/bin/env bash
# Every option that kolibra-cli (each command) and kolibra-sim print in --help is described
# in their manual page, and the pages format without warnings.
#
#   manpages.sh BIN_DIR MAN_DIR
set -uo pipefail
bin=$1 man=$2
failed=0

options_of() {  # help text on stdin -> one option per line
  grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u
}

check_page() {  # program, page, help text
  local page=$man/$2 text o
  text=$(sed 's/\\-/-/g' "$page")
  for o in $(options_of <<<"$3"); do
    grep -q -- "$o\b" <<<"$text" || {
      echo "FAIL: $2 does not describe $o (listed by $1 --help)"
      failed=1
    }
  done
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "FAIL: $2: $warnings"; failed=1; }
}

cli_help=$("$bin/kolibra-cli" --help)
commands=$(sed -n '/^Subcommands:/,$ s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$cli_help")
[ -n "$commands" ] || { echo "FAIL: no commands in kolibra-cli --help"; exit 1; }
for c in $commands; do
  cli_help+=$'\n'$("$bin/kolibra-cli" "$c" --help)
  grep -q "^\.B.* $c\b" "$man/kolibra-cli.1" || {
    echo "FAIL: kolibra-cli.1 does not describe the command $c"
    failed=1
  }
done
check_page kolibra-cli kolibra-cli.1 "$cli_help"
check_page kolibra-sim kolibra-sim.1 "$("$bin/kolibra-sim" --help)"
check_page kolibra kolibra.1 ""
[ $failed = 0 ] && echo "manual pages: every option described"
exit $failed
