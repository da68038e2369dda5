#!/usr/bin/env bash
# The window started from an installed tree, on a virtual X display: it reads the installed
# catalog (and a user's own catalog in its place), and keeps its settings in
# $XDG_CONFIG_HOME/kolibra/, never beside the program.
#
#   installed-window.sh PREFIX            # a tree with bin/kolibra and share/kolibra/
#   installed-window.sh --install BUILD   # cmake --install BUILD into a temporary prefix first
#
# The test picks the first entry of the chip list with the keyboard and closes the window with
# SIGTERM; the saved default.cfp must then name that entry.
set -euo pipefail

# Seconds to wait for the window to appear or to finish closing (a loaded CI machine starts
# Qt slowly; a normal start takes well under a second).
readonly StartTimeout=30
# Seconds the window gets to handle the last key before SIGTERM: a signal overtakes X events
# still queued, and the tests run two at a time on a two-core machine.
readonly KeySettle=1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ "${1:-}" = --install ]; then
  cmake --install "$2" --prefix "$tmp/prefix" >/dev/null
  prefix=$tmp/prefix
else
  prefix=$(cd "$1" && pwd)
fi
[ -x "$prefix/bin/kolibra" ] || { echo "no $prefix/bin/kolibra" >&2; exit 1; }
[ -f "$prefix/share/kolibra/targets.cfi" ] || { echo "no installed targets.cfi" >&2; exit 1; }

# The name of a catalog's first entry: the text before the first ";" of its first line that is
# not a comment and has a ";" before its end.
first_entry() {
  sed -n '/^;/d; s/^\([^;][^;]*\);..*/\1/p' "$1" | head -n 1
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# One run of the window; $1 names the case, XDG_CONFIG_HOME is $tmp/$1.
run_window() {
  local name=$1 cfg=$tmp/$1
  mkdir -p "$cfg" "$tmp/home"
  mkdir -p -m 700 "$tmp/run"
  XDG_CONFIG_HOME=$cfg HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
      set -euo pipefail
      "$0/bin/kolibra" & pid=$!
      wid=$(timeout "$1" xdotool search --sync --onlyvisible --name "^Kolibra" | head -n 1)
      # Settings written at start-up, in the user folder.
      for _ in $(seq 1 50); do [ -f "$XDG_CONFIG_HOME/kolibra/default.cfp" ] && break; sleep 0.1; done
      eval "$(xdotool getwindowgeometry --shell "$wid")"
      # The window is laid out in design pixels (774 wide) times a scale; the page buttons
      # keep to its right edge.
      scale=$(awk -v w="$WIDTH" "BEGIN { print w / 774 }")
      at() { awk -v s="$scale" -v v="$1" "BEGIN { printf \"%d\", v * s }"; }
      xdotool mousemove --window "$wid" $((WIDTH - $(at 88))) "$(at 83)" click 1   # Chip Setup
      sleep 0.3
      xdotool mousemove --window "$wid" "$(at 200)" "$(at 37)" click 1            # chip list
      sleep 0.3
      xdotool key Down                                                           # first entry
      sleep "$2"
      kill -TERM "$pid"
      timeout "$1" tail --pid="$pid" -f /dev/null
      wait "$pid"
    ' "$prefix" "$StartTimeout" "$KeySettle" || fail "$name: the window did not start, take the keys or close"
  local saved=$cfg/kolibra/default.cfp
  [ -f "$saved" ] || fail "$name: no $saved"
  [ ! -e "$prefix/bin/default.cfp" ] || fail "$name: settings written beside the program"
  grep -q "^CHIPNAM $2"$'\r'"\$" "$saved" ||
    fail "$name: expected CHIPNAM $2, got: $(grep -a CHIPNAM "$saved" | tr -d '\r')"
  echo "ok: $name"
}

shipped=$(first_entry "$prefix/share/kolibra/targets.cfi")
[ -n "$shipped" ] || fail "no entry in the installed catalog"
run_window installed-catalog "$shipped"

# A catalog of the user's own takes the place of the installed one.
mkdir -p "$tmp/own-catalog/kolibra"
printf '; mine\r\nMyBoardChip; 0410; 0800 0000; 400; 0800 FFFF; 0; 64; P\r\n' \
  >"$tmp/own-catalog/kolibra/targets.cfi"
run_window own-catalog MyBoardChip
