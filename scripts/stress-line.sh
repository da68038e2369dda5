#!/usr/bin/env bash
# Stress run of the serial line: read, verify and blank check over and over against kolibra-sim
# at 921600 baud in real time, with CPU-bound processes beside them (a loaded host), until
# every round is done; any failure is kept with its output. Stops by itself.
#
#   scripts/stress-line.sh [ROUNDS] [HOGS]      (defaults: 70 rounds, 2 CPU-bound processes)
#
# Each round is one `read` of 16 KiB compared with the image, one `verify` of it, and one
# `blank` check of 16 KiB on a second, erased chip; every other blank check runs with 28800
# baud configured while the chip answers at full speed. Uses build/bin (scripts/build.sh), or
# the folder that KOLIBRA_BIN names.
set -uo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-70}
hogs=${2:-2}
bin=${KOLIBRA_BIN:-build/bin}  # the folder of kolibra-cli and kolibra-sim
baud=921600
chip=STM32F10x-MD
len=0x4000

for p in kolibra-cli kolibra-sim; do
  [ -x "$bin/$p" ] || { echo "stress: $bin/$p is missing (scripts/build.sh build)"; exit 2; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A simulator on its pseudo-terminal; its device goes into $dev.
dev=""
start_sim() {
  local name=$1
  shift
  "$bin/kolibra-sim" --pid 0x410 --flash-size 128K --page-size 1K --baud "$baud" "$@" \
    >"$tmp/$name.out" 2>"$tmp/$name.err" &
  pids+=($!)
  dev=""
  for _ in $(seq 1 100); do
    dev=$(head -n 1 "$tmp/$name.out" 2>/dev/null || true)
    [ -n "$dev" ] && break
    sleep 0.05
  done
  [ -n "$dev" ] || { echo "stress: kolibra-sim did not start: $(cat "$tmp/$name.err")"; exit 2; }
}

head -c 16384 /dev/urandom >"$tmp/image.bin"
start_sim full --load "$tmp/image.bin"
full=$dev
start_sim blank
blank=$dev

for _ in $(seq 1 "$hogs"); do
  (exec yes >/dev/null) &
  pids+=($!)
done

opts=(--reset aus --boot aus --chip "$chip")
ops=0
failed=0
t0=$(date +%s)
run() {  # name, expected final-line prefix, command...
  local what=$1 want=$2
  shift 2
  ops=$((ops + 1))
  if ! "$@" >"$tmp/last.out" 2>"$tmp/last.err" || ! tail -n 1 "$tmp/last.out" | grep -q "^$want"; then
    failed=$((failed + 1))
    {
      echo "== $what (operation $ops) failed:"
      cat "$tmp/last.out" "$tmp/last.err"
    } | tee -a "$tmp/failures.txt"
  fi
}

for r in $(seq 1 "$rounds"); do
  rm -f "$tmp/read.bin"
  run read "gelesen bis" "$bin/kolibra-cli" read "$tmp/read.bin" --to 3FFF --port "$full" \
    --baud "$baud" "${opts[@]}"
  if [ -f "$tmp/read.bin" ] && ! cmp -s "$tmp/read.bin" "$tmp/image.bin"; then
    failed=$((failed + 1))
    echo "== read (operation $ops): the read-back differs from the image" | tee -a "$tmp/failures.txt"
  fi
  run verify "..ende, verifiziert" "$bin/kolibra-cli" verify "$tmp/image.bin" --port "$full" \
    --baud "$baud" "${opts[@]}"
  configured=$baud
  [ $((r % 2)) -eq 0 ] && configured=28800
  run "blank ($configured baud configured)" "Chip ist leer bis" "$bin/kolibra-cli" blank \
    --flash-len "$len" --port "$blank" --baud "$configured" "${opts[@]}"
  printf '\rround %d/%d, %d operations, %d failed' "$r" "$rounds" "$ops" "$failed"
done
echo
echo "stress: $ops operations (read, verify, blank) at $baud baud with $hogs CPU-bound" \
  "processes beside them in $(($(date +%s) - t0)) s: $failed failed"
[ "$failed" -eq 0 ]
