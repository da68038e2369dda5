#!/usr/bin/env bash
# The package as a user gets it: builds the .deb, lists it, runs lintian (no errors allowed),
# unpacks it into a temporary root and runs the installed programs from there: kolibra-cli
# and kolibra-sim answer, kolibra-cli identifies the installed kolibra-sim's chip against
# the installed catalog, the English catalog is complete in the system's locale folder, and
# the installed window finds its catalog and keeps its settings in the user's folder.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(scripts/package.sh | tail -n 1)
tmp=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -INT "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "PACKAGE FAIL: $*" >&2
  exit 1
}

echo "== $deb"
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'
dpkg-deb -c "$deb"

echo "== lintian"
lintian --fail-on error --info "$deb"

root=$tmp/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin
export XDG_CONFIG_HOME=$tmp/config HOME=$tmp/home
mkdir -p "$HOME"
desktop-file-validate "$root/usr/share/applications/kolibra.desktop"
doc=$root/usr/share/doc/kolibra
[ -f "$doc/README.md" ] || fail "no README in /usr/share/doc/kolibra"
grep -q '^License: Expat' "$doc/copyright" || fail "the copyright file names no licence"

echo "== installed programs"
version=$("$bin/kolibra-cli" --version) || fail "kolibra-cli --version"
echo "$version"
# The one version: the package's and the program's.
pkg_version=$(dpkg-deb -f "$deb" Version)
[[ $version == "kolibra-cli $pkg_version "* ]] ||
  fail "kolibra-cli --version printed '$version', the package is $pkg_version"
"$bin/kolibra-sim" --help >/dev/null || fail "kolibra-sim --help"

echo "== installed kolibra-cli identify against the installed kolibra-sim"
"$bin/kolibra-sim" --pid 0x410 --flash-size 128K --no-pacing >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
dev=""
for _ in $(seq 1 100); do
  dev=$(head -n 1 "$tmp/sim.out" 2>/dev/null || true)
  [ -n "$dev" ] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "kolibra-sim ended: $(cat "$tmp/sim.err")"
  sleep 0.05
done
[ -n "$dev" ] || fail "kolibra-sim did not report its device"
out=$("$bin/kolibra-cli" identify --port "$dev" --baud 115200 --reset aus --boot aus) ||
  fail "identify: $out"
echo "$out"
# The product ID 0x410 is found in the installed catalog.
grep -q "STM32F10x-MD" <<<"$out" || fail "identify did not match the installed catalog"

echo "== installed catalog"
[ -f "$root/usr/share/locale/en/LC_MESSAGES/kolibra.mo" ] ||
  fail "no English catalog in /usr/share/locale/en/LC_MESSAGES"
tests/install/installed-catalog.sh . "$root/usr"

echo "== installed window"
tests/install/installed-window.sh "$root/usr"
[ ! -e "$bin/default.cfp" ] || fail "settings written beside the installed programs"
echo "package ok"
