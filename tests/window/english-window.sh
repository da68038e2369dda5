#!/usr/bin/env bash
# The real window started on a configuration with "LANG en": with the catalog beside the
# program (locale/, as in build/bin) its texts are English from the start; without it the
# window stays German and its status says why. SIGTERM closes it as the close button does, and
# the settings it saves keep LANG en either way.
#
#   english-window.sh BIN_DIR
set -euo pipefail

# Seconds to wait for a status text or for the end: a loaded CI machine starts Qt slowly.
readonly WaitTimeout=60

bin=$(cd "$1" && pwd)
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$tmp/stderr.log" ] && tail -n 20 "$tmp/stderr.log" >&2
  exit 1
}

# Starts the window in folder $1, waits for a status text matching the extended regular
# expression $2, then stops it with SIGTERM and waits for its end.
run() {
  : >"$tmp/stderr.log"
  HOME=$tmp XDG_RUNTIME_DIR=$tmp/run QT_QPA_PLATFORM=offscreen \
    QT_LOGGING_RULES="kolibra.status.debug=true" QT_MESSAGE_PATTERN="%{category}: %{message}" \
    "$1/kolibra" 2>"$tmp/stderr.log" &
  pid=$!
  local seen=
  for _ in $(seq 1 $((WaitTimeout * 20))); do
    if sed -n 's/^kolibra\.status: //p' "$tmp/stderr.log" | grep -Eq "$2"; then
      seen=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || fail "the window ended while waiting for status /$2/"
    sleep 0.05
  done
  [ -n "$seen" ] || fail "no status /$2/ within $WaitTimeout s"
  kill -TERM "$pid"
  timeout "$WaitTimeout" tail -s 0.05 --pid="$pid" -f /dev/null || fail "still running after SIGTERM"
  wait "$pid" || fail "the window ended with $?"
  pid=
  grep -q $'^LANG    en\r$' "$1/default.cfp" || fail "LANG en not kept in $1/default.cfp"
}

mkdir -p -m 700 "$tmp/run"
for prog in with without; do
  mkdir -p "$tmp/$prog"
  cp "$bin/kolibra" "$bin/targets.cfi" "$tmp/$prog/"
  # A port that never opens (COM 99 names no device), and a reset line other than the
  # default, so that start-up opens the port and says how it went.
  printf '%s\r\n' "BAUD    115200" "COM     99" "RESET   0" "BOOT    0" "COMSCAN 0" "LANG    en" \
    >"$tmp/$prog/default.cfp"
done
cp -r "$bin/locale" "$tmp/with/"

run "$tmp/with" '^COM 99 \(115200 Bd\) no access$'
run "$tmp/without" '^Englisch nicht verfügbar: .*locale/en/LC_MESSAGES/kolibra\.mo'
echo "ok: English with the catalog, German and the reason without it, LANG en kept"
