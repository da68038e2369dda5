#!/usr/bin/env bash
# Runs the Windows build under Wine: the core test programs, then kolibra-cli.exe identify,
# auto and read against kolibra-sim, whose pseudo-terminal Wine sees as COM5 through a
# dosdevices link in a throw-away prefix. The flash dump and the read-out are compared with
# the image.
#   scripts/windows-test.sh [native-build-dir] [windows-build-dir]
# Needs kolibra-sim from the native build (scripts/build.sh) and the cross build
# (scripts/build-windows.sh). Installs wine64 on demand.
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build}
win=${2:-build-windows}
start=$(date +%s)

for p in wine64 srecord; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "installing: $p"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$p"
  fi
done
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
# Either folder may be given relative to the source tree or as an absolute path.
[[ $native = /* ]] || native="$PWD/$native"
[[ $win = /* ]] || win="$PWD/$win"
sim="$native/bin/kolibra-sim"
bin="$win/bin"
[ -x "$sim" ] || { echo "no $sim: run scripts/build.sh first" >&2; exit 2; }
[ -f "$bin/kolibra-cli.exe" ] || { echo "no $bin/kolibra-cli.exe: run scripts/build-windows.sh first" >&2; exit 2; }

work=$(mktemp -d /tmp/kolibra-wine.XXXXXX)
simpid=""
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null || true
  WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
echo "== Wine prefix"
"$wine" wineboot --init >/dev/null 2>&1
failed=0

echo "== core tests"
# Tests that run Linux programs (srec_cat, msgfmt, kolibra-cli through a shell) cannot run
# under Wine, nor those of the installed Linux tree (bin/ beside share/kolibra/), of ELF files
# (the Windows build has no libelf) or of Linux's /dev/full.
skip='TAuto.*:TCancelTest.*:*TFaultTable.NoOperationClaimsWhatTheFlashDoesNotHold*'
skip+=':EnglishView.EveryStatusTextOfAutoRuns:LangTest.GermanIsTheSource*'
skip+=':LangTest.AMissingOrDamagedCatalogKeepsGerman'
skip+=':TLineTest.*:ProtectionRun.RefusalsThatAProtectionExplains'
skip+=':SettingsPlaceTest.InstalledCli*:SettingsPlaceTest.FindsTheInstalled*'
skip+=':ElfTest.*:TReadOut.FullDiskStopsAtTheFirstBlock'
for t in "$bin"/test_*.exe; do
  name=$(basename "$t")
  set +e
  out=$(cd "$bin" && "$wine" "$t" --gtest_brief=1 --gtest_filter="-$skip" 2>&1 | tr -d '\r')
  rc=$?
  set -e
  echo "$out" | { grep -E '^\[  (PASSED|FAILED|SKIPPED) |^\[==========\]|FAILED' || true; } |
    sed "s/^/$name: /"
  [ "$rc" -eq 0 ] || { echo "FAILED: $name (exit $rc)"; failed=1; }
done

echo "== kolibra-cli.exe against kolibra-sim on COM5"
# An image with a gap, at an offset that is not a block boundary.
# CR LF and Ctrl+Z in the gap show whether stdin and stdout pass binary data unchanged.
srec_cat -generate 0x10 0x1500 -repeat-string 'Kolibra Wine ' -generate 0x1800 0x1810 \
  -repeat-data 0x0D 0x0A 0x1A 0x00 -generate 0x2003 0x2411 -constant 0x5A -o "$work/img.hex" -intel
srec_cat "$work/img.hex" -intel -fill 0xFF 0 0x2411 -o "$work/img.bin" -binary
"$sim" --pid 0x410 --flash-size 128K --page-size 1K --baud 115200 --no-pacing \
  --dump "$work/dump.bin" --link "$WINEPREFIX/dosdevices/com5" >"$work/sim.txt" &
simpid=$!
for _ in $(seq 50); do [ -L "$WINEPREFIX/dosdevices/com5" ] && break; sleep 0.1; done
echo "kolibra-sim: $(head -n 1 "$work/sim.txt") as COM5"
# kolibra-sim's pseudo-terminal carries no modem lines: no reset or boot wiring.
line=(--port 5 --baud 115200 --reset aus --boot aus)
opts=("${line[@]}" --chip STM32F10x-MD --erase-mode 0 --appstart 1)
cli() {
  local rc=0
  (cd "$work" && "$wine" "$bin/kolibra-cli.exe" "$@" 2>&1) | tr -d '\r' || rc=$?
  return $rc
}
step() {
  local what=$1
  shift
  echo "-- kolibra-cli.exe $what"
  if ! cli "$@"; then echo "FAILED: kolibra-cli.exe $what"; failed=1; fi
}
step ports ports
step identify identify "${line[@]}"
step "auto img.hex" auto 'Z:'"$work/img.hex" "${opts[@]}"
step "read flash.bin" read 'Z:'"$work/flash.bin" --to "bis 00002410" "${opts[@]}"
# The same through the standard streams: the image from stdin, the read-out to stdout.
step "verify - <img.bin" verify - --format bin "${opts[@]}" <"$work/img.bin"
echo "-- kolibra-cli.exe read - >piped.bin"
(cd "$work" && "$wine" "$bin/kolibra-cli.exe" read - --to "bis 00002410" "${opts[@]}" \
  >"$work/piped.bin" 2>"$work/piped.txt") || { echo "FAILED: kolibra-cli.exe read -"; failed=1; }
tr -d '\r' <"$work/piped.txt"
# English from the release folder (the zip's contents): the catalog beside the .exe is found
# and read without libintl; a chip named wrongly gives the English result, and the codes stay.
stage="$win/kolibra-cli-windows-x86_64"
if [ -f "$stage/locale/en/LC_MESSAGES/kolibra.mo" ]; then
  echo "-- kolibra-cli.exe --lang en auto img.hex --chip STM32F40x/F41x (the zip's folder)"
  set +e
  out=$(cd "$work" && "$wine" "$stage/kolibra-cli.exe" --lang en auto 'Z:'"$work/img.hex" \
    "${line[@]}" --chip STM32F40x/F41x --json 2>&1 | tr -d '\r')
  rc=$?
  set -e
  echo "$out"
  if [ "$rc" -ne 1 ] || ! grep -qF '"text":"wrong chip"' <<<"$out" ||
    ! grep -qF '"cause":"wrong_chip"' <<<"$out" || grep -qF "not available" <<<"$out"; then
    echo "FAILED: --lang en from the zip's folder (exit $rc)"; failed=1
  fi
else
  echo "FAILED: no $stage/locale/en/LC_MESSAGES/kolibra.mo (scripts/build-windows.sh packs it)"
  failed=1
fi
# A rate the driver cannot make must stop the command line, not pass in silence: Debian 12's
# Wine has no code for 123456 baud and sets 38400, which GetCommState then reports.
echo "-- kolibra-cli.exe identify --baud 123456 (must be refused)"
set +e
out=$(cli identify --port 5 --baud 123456 --reset aus --boot aus)
rc=$?
set -e
echo "$out" | grep -F "does not take the line settings" || true
if [ "$rc" -ne 1 ] || ! grep -qF "the driver chose 38400 baud instead of 123456" <<<"$out"; then
  echo "FAILED: an unmade rate was not refused (exit $rc)"; failed=1
fi
kill "$simpid"
wait "$simpid" || { echo "FAILED: kolibra-sim exit status"; failed=1; }
simpid=""

echo "== comparison"
size=$(stat -c %s "$work/img.bin")
if cmp -n "$size" "$work/img.bin" "$work/dump.bin"; then
  echo "flash dump: the image's $size bytes are in the chip"
else
  echo "FAILED: flash dump differs from the image"; failed=1
fi
if [ -f "$work/flash.bin" ] && cmp "$work/img.bin" "$work/flash.bin"; then
  echo "read-out: $(stat -c %s "$work/flash.bin") bytes, equal to the image"
else
  echo "FAILED: read-out differs from the image"; failed=1
fi

if cmp "$work/img.bin" "$work/piped.bin"; then
  echo "read-out on stdout: $(stat -c %s "$work/piped.bin") bytes, equal to the image"
else
  echo "FAILED: the read-out on stdout differs from the image"; failed=1
fi

echo "== $(( $(date +%s) - start )) s"
[ "$failed" -eq 0 ] && echo "windows-test: all passed" || echo "windows-test: FAILED"
exit "$failed"
