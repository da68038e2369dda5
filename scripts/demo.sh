#!/usr/bin/env bash
# The main job: builds if needed, starts a virtual STM32F103 (128 KiB) on a pseudo-terminal,
# programs the shipped example image into it with AUTO at 115200 baud in real time,
# identifies the chip, reads the flash back and compares it with the image, and stops the
# simulator. No hardware needed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what building and running the three programs needs; scripts/test.sh adds the rest.
scripts/deps.sh
KOLIBRA_TARGETS="kolibra kolibra-cli kolibra-sim" scripts/build.sh build

bin=build/bin
image=examples/blinky.hex
baud=115200
chip=STM32F10x-MD  # medium-density STM32F103, 128 KiB flash, 1 KiB pages (product ID 0x410)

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
  echo
  echo "DEMO FAIL: $*"
  exit 1
}

step() {
  echo
  echo "== $*"
}

step "starting kolibra-sim (STM32F103, 128 KiB, ${baud} baud, real-time pacing)"
"$bin/kolibra-sim" --pid 0x410 --flash-size 128K --page-size 1K --baud "$baud" \
  --dump "$tmp/dump.bin" >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
dev=""
for _ in $(seq 1 100); do
  dev=$(head -n 1 "$tmp/sim.out" 2>/dev/null || true)
  [ -n "$dev" ] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "kolibra-sim ended: $(cat "$tmp/sim.err")"
  sleep 0.05
done
[ -n "$dev" ] || fail "kolibra-sim did not report its device"
echo "virtual chip on $dev"

# A pseudo-terminal has no DTR/RTS: the reset and boot lines stay off.
port_opts=(--port "$dev" --baud "$baud" --reset aus --boot aus)

step "kolibra-cli auto $image"
"$bin/kolibra-cli" auto "$image" "${port_opts[@]}" --chip "$chip" || fail "auto"

step "kolibra-cli identify"
"$bin/kolibra-cli" identify "${port_opts[@]}" || fail "identify"

step "kolibra-cli read (the whole flash)"
"$bin/kolibra-cli" read "$tmp/readback.bin" "${port_opts[@]}" --chip "$chip" || fail "read"

step "comparing the read-back with the image"
"$bin/kolibra-cli" load "$image" --save-bin "$tmp/image.bin" >/dev/null || fail "load"
size=$(stat -c %s "$tmp/image.bin")
cmp -n "$size" "$tmp/image.bin" "$tmp/readback.bin" || fail "read-back differs from the image"
echo "read-back: the first $size bytes equal the image"

step "stopping kolibra-sim"
kill -INT "$sim_pid"
wait "$sim_pid" || fail "kolibra-sim: $(cat "$tmp/sim.err")"
sim_pid=""
cmp -n "$size" "$tmp/image.bin" "$tmp/dump.bin" || fail "the simulator's flash differs from the image"
echo "simulator flash dump: the first $size bytes equal the image"

echo
echo "DEMO PASS: $image programmed, verified, identified and read back at $baud baud"
