#!/usr/bin/env bash
# The real window against kolibra-sim on a pseudo-terminal, on a virtual X display, driven by
# X events: a click starts AUTO, a close request (what a window manager sends for the title
# bar's close button) arrives while it programs, and Return answers the question "Vorgang
# abbrechen und beenden?". The process must end within a few seconds, and the chip's flash must
# hold what the last status text says: the blocks before the stop written, nothing after it,
# and no text that reports success.
#
#   close-during-auto.sh BIN_DIR
#
# Ends with 77 (skipped) when the X tools it needs are missing.
set -euo pipefail

# Seconds to wait for a condition (the window mapped, a status text, the question): a loaded
# CI machine starts Qt slowly; on an idle one each takes well under a second.
readonly WaitTimeout=60
# Seconds from the answer until the process has ended: the operation stops at the next
# 256-byte block (a few ms at 115200 Bd), then the chip is restarted and the settings saved.
readonly CloseTimeout=5
# The image: 112 KiB take kolibra-sim about 10 s at 115200 Bd, time enough to close during it
# on a loaded machine; the test ends at the first block, so it costs nothing when it passes.
readonly ImageBytes=0x1C000
# The AUTO button in the window's design pixels (774 wide).
readonly AutoX=519 AutoY=224 DesignWidth=774

skip() {
  echo "SKIP: $*"
  exit 77
}
for tool in xvfb-run xdotool srec_cat python3; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
python3 -c 'import ctypes.util, sys; sys.exit(not ctypes.util.find_library("X11"))' ||
  skip "no libX11 for python3"

# Sends WM_DELETE_WINDOW to window $1, as a window manager does for the close button (there is
# none on the virtual display, and xdotool cannot send it).
close_request() {
  python3 - "$1" <<'PY'
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("no X display")
w = int(sys.argv[1])
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = w
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
e.xclient.data[1] = 0  # CurrentTime
if not x.XSendEvent(d, w, 0, 0, ctypes.byref(e)):
    sys.exit("XSendEvent failed")
x.XFlush(d)
x.XCloseDisplay(d)
PY
}

# The window prints each status text as "kolibra.status: TEXT" on stderr.
statuses() {
  sed -n 's/^kolibra\.status: //p' "$tmp/stderr.log"
}
# Waits until a status text matches the extended regular expression $1.
await_status() {
  for _ in $(seq 1 $((WaitTimeout * 20))); do
    statuses | grep -Eq "$1" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the window ended while waiting for status /$1/"
    sleep 0.05
  done
  fail "no status /$1/ within $WaitTimeout s"
}

drive() {
  "$tmp/prog/kolibra" 2>"$tmp/stderr.log" &
  pid=$!
  wid=$(timeout "$WaitTimeout" xdotool search --sync --onlyvisible --pid "$pid" --name "^Kolibra" |
    head -n 1) || fail "no window within $WaitTimeout s"
  # Start-up ends with the port opened (the status names it).
  await_status ' offen$'
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  local x y
  x=$(awk -v w="$WIDTH" -v d="$DesignWidth" -v v="$AutoX" 'BEGIN { printf "%d", v * w / d }')
  y=$(awk -v w="$WIDTH" -v d="$DesignWidth" -v v="$AutoY" 'BEGIN { printf "%d", v * w / d }')
  xdotool mousemove --window "$wid" "$x" "$y" click 1
  await_status '^programmiere \$'
  close_request "$wid" || fail "could not send the close request"
  local box
  box=$(timeout "$WaitTimeout" xdotool search --sync --onlyvisible --pid "$pid" --name "^Kolibra$" |
    grep -vx "$wid" | head -n 1) || fail "no question within $WaitTimeout s"
  [ -n "$box" ] || fail "no question window"
  xdotool windowfocus --sync "$box" key Return
  local start
  start=$(date +%s%N)
  timeout "$CloseTimeout" tail -s 0.05 --pid="$pid" -f /dev/null ||
    fail "still running $CloseTimeout s after the answer"
  wait "$pid" || fail "the window ended with $?"
  echo "ended $(( ($(date +%s%N) - start) / 1000000 )) ms after the answer"
}

# On the virtual display: this script again, with the folder of the run (xvfb-run's shell
# would drop exported functions).
if [ "${1:-}" = --on-display ]; then
  tmp=$2
  pid=
  fail() {
    echo "FAIL: $*" >&2
    [ -z "$pid" ] || kill -9 "$pid" 2>/dev/null || true
    exit 1
  }
  drive
  exit
fi

bin=$(cd "$1" && pwd)
tmp=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  if [ -f "$tmp/stderr.log" ]; then
    echo "--- the window's stderr:" >&2
    tail -n 30 "$tmp/stderr.log" >&2
  fi
  exit 1
}

# A build tree's window keeps its settings beside the program: a folder of its own.
mkdir -p "$tmp/prog"
cp "$bin/kolibra" "$bin/targets.cfi" "$tmp/prog/"
srec_cat -generate 0 "$ImageBytes" -repeat-string Kolibra -o "$tmp/fw.hex" -intel
srec_cat "$tmp/fw.hex" -intel -o "$tmp/fw.bin" -binary

"$bin/kolibra-sim" --flash-size 128K --dump "$tmp/flash.bin" >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
for _ in $(seq 1 $((WaitTimeout * 10))); do
  [ "$(wc -l <"$tmp/sim.out")" -ge 2 ] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "kolibra-sim ended: $(cat "$tmp/sim.err")"
  sleep 0.1
done
com=$(sed -n 2p "$tmp/sim.out")
[ -n "$com" ] || fail "kolibra-sim printed no port"

# No lines on a pseudo-terminal: reset and boot mode "aus"; the simulator starts in its
# bootloader. Erase mode 0: mass erase.
printf '%s\r\n' "BAUD    115200" "COM     $com" "RESET   0" "BOOT    0" "APSTART 1" "UNLOCK  0" \
  "CHIPNAM STM32F103x8" "FLASH   134217728" "FLENG   131072" "PAGES   128" "PAGETYP P" \
  "INI     " "HEX     $tmp/fw.hex" "LABER   9600" "SCRNPL  0" "SCRNPT  0" "SCRNPH  458" \
  "SCRNPW  774" "COMSCAN 0" >"$tmp/prog/default.cfp"

mkdir -p -m 700 "$tmp/run"
HOME=$tmp XDG_RUNTIME_DIR=$tmp/run QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="kolibra.status.debug=true" \
  QT_MESSAGE_PATTERN="%{category}: %{message}" \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --on-display "$tmp" ||
  fail "the run on the virtual display failed (see above)"

kill -TERM "$sim_pid"
wait "$sim_pid" || true
sim_pid=
[ -f "$tmp/flash.bin" ] || fail "kolibra-sim wrote no flash dump"

# The texts of the run: the last one names where AUTO stopped, and none reports success.
statuses >"$tmp/status.txt"
last=$(tail -n 1 "$tmp/status.txt")
[[ "$last" =~ ^abgebrochen\ bei\ \$([0-9A-F]{8})$ ]] || fail "last status: $last"
hex=${BASH_REMATCH[1]}
! grep -Eq 'ende|verifiziert|vergleiche' "$tmp/status.txt" ||
  fail "a text reports success: $(grep -E 'ende|verifiziert|vergleiche' "$tmp/status.txt")"
stop=$((16#$hex))
((stop >= 0 && stop < ImageBytes && stop % 256 == 0)) || fail "stopped at $stop"
cmp -n "$stop" "$tmp/flash.bin" "$tmp/fw.bin" || fail "flash differs from the image before $stop"
# Erased (0xFF) from byte $1 on, for $2 bytes or to the end.
erased() {
  tail -c +$(($1 + 1)) "$tmp/flash.bin" | head -c "${2:-999999999}" | tr -d '\377' | cmp -s - /dev/null
}
after=$stop
if grep -qx "programmiere \$$hex" "$tmp/status.txt"; then
  # The cancel came while this block was on the wire and its answer took longer than the
  # grace the wait gives it (a loaded machine): the block is either written whole or not at all.
  cmp -s -i "$stop:$stop" -n 256 "$tmp/flash.bin" "$tmp/fw.bin" || erased "$stop" 256 ||
    fail "the block at $stop is neither the image's nor erased"
  after=$((stop + 256))
fi
erased "$after" || fail "flash written from $after on"
grep -q "^COM     ${com}"$'\r' "$tmp/prog/default.cfp" || fail "settings not saved at exit"
echo "ok: AUTO stopped at \$$hex, window closed, flash matches"
