#!/usr/bin/env bash
# The POSIX serial code on a real kernel USB-serial driver, run on demand (not in CI): QEMU
# emulates an FTDI FT232 adapter (-device usb-serial) whose other end is kolibra-sim's
# pseudo-terminal on this machine; a small Linux guest (Debian's kernel, busybox and the
# kernel's own ftdi_sio driver) runs kolibra-cli on /dev/ttyUSB0: ports, identify, auto at
# several rates and with reset/boot wiring, a read-out compared with the image, and a rate
# the driver cannot make. No KVM needed; QEMU emulates the CPU in software.
#
#   scripts/real-driver-test.sh [BUILD_DIR]     (default: build; built when missing)
#
# Installs what it needs with apt-get when missing: qemu-system-x86, busybox-static, cpio,
# srecord. The kernel is the host's /boot/vmlinuz-* when its modules are there too, else
# Debian's linux-image-amd64 package, downloaded once into $KOLIBRA_CACHE_DIR (default
# ~/.cache/kolibra/real-driver). Logs stay in the folder printed at the end. Exit status 0
# only when every step did what it should.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
build=${1:-build}

# Time limits (wall clock, software emulation): the whole guest run, and the wait for the
# driver to bind /dev/ttyUSB0 after the modules are loaded.
guest_timeout_s=600
tty_wait_s=30
# The image: 8 KiB written by srec_cat, small enough for a few runs in the emulated guest.
image_len=0x2000
image_last="bis 00001FFF"
chip=0x410  # medium-density STM32F103, the simulator's default product ID
rates=(57600 115200 230400 1000000)
# More than an FT232's 3 Mbaud: ftdi_sio falls back to 9600 and says so in the read-back.
too_fast=4000000

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
need=()
command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
[[ -x /bin/busybox && $'\n'$(/bin/busybox --list 2>/dev/null)$'\n' == *$'\n'insmod$'\n'* ]] ||
  need+=(busybox-static)
command -v cpio >/dev/null || need+=(cpio)
command -v srec_cat >/dev/null || need+=(srecord)
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
if [[ $(ldd /bin/busybox 2>&1 || true) != *"not a dynamic"* ]]; then
  echo "real-driver-test: /bin/busybox is not statically linked (install busybox-static)" >&2
  exit 2
fi

[ -x "$build/bin/kolibra-cli" ] && [ -x "$build/bin/kolibra-sim" ] || scripts/build.sh "$build"
bin=$(cd "$build/bin" && pwd)

# --- kernel and modules ------------------------------------------------------------------
cache=${KOLIBRA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kolibra/real-driver}
mkdir -p "$cache"
kernel="" moddir=""
for k in /boot/vmlinuz-*; do
  [ -r "$k" ] || continue
  v=${k#/boot/vmlinuz-}
  if ls /lib/modules/"$v"/kernel/drivers/usb/serial/ftdi_sio.ko* >/dev/null 2>&1; then
    kernel=$k moddir=/lib/modules/$v
    break
  fi
done
if [ -z "$kernel" ]; then
  if ! ls "$cache"/pkg/boot/vmlinuz-* >/dev/null 2>&1; then
    meta=$(apt-cache depends linux-image-amd64 2>/dev/null |
      awk '/Depends: linux-image-/ {print $2; exit}')
    if [ -z "$meta" ]; then
      $SUDO apt-get update -qq
      meta=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
    fi
    echo "downloading the kernel package $meta into $cache"
    rm -rf "$cache/pkg" "$cache"/*.deb
    (cd "$cache" && apt-get download "$meta" 2>&1 | grep -v "^W: Download is performed unsandboxed" || true)
    dpkg-deb -x "$cache"/"$meta"_*.deb "$cache/pkg"
    rm -f "$cache"/*.deb
  fi
  kernel=$(ls "$cache"/pkg/boot/vmlinuz-* | head -n1)
  moddir=$(ls -d "$cache"/pkg/lib/modules/* | head -n1)
fi
echo "kernel: $kernel"

# --- the guest's root: busybox, the USB modules, kolibra-cli with its libraries ------------
work=$(mktemp -d "${TMPDIR:-/tmp}/kolibra-real-driver.XXXXXX")
groot=$work/root
mkdir -p "$groot"/{bin,dev,proc,sys,tmp,modules,data,opt/kolibra/bin}
cp /bin/busybox "$groot/bin/busybox"
# Loaded in this order (each after what it depends on); xz/zstd-packed ones unpacked here,
# since busybox's insmod takes plain files.
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)
for m in "${modules[@]}"; do
  f=$(find "$moddir/kernel/drivers/usb" -name "$m.ko*" | head -n1)
  [ -n "$f" ] || { echo "real-driver-test: module $m not found under $moddir" >&2; exit 2; }
  case $f in
    *.ko.xz) xz -dc "$f" >"$groot/modules/$m.ko" ;;
    *.ko.zst) zstd -dcq "$f" >"$groot/modules/$m.ko" ;;
    *.ko.gz) gzip -dc "$f" >"$groot/modules/$m.ko" ;;
    *) cp "$f" "$groot/modules/$m.ko" ;;
  esac
done
cp "$bin/kolibra-cli" "$bin/targets.cfi" "$groot/opt/kolibra/bin/"
# The program's shared libraries at the paths the dynamic loader looks for them.
for lib in $(ldd "$bin/kolibra-cli" | awk '/=> \// {print $3} /^\t\/[^ ]+ \(/ {print $1}'); do
  mkdir -p "$groot$(dirname "$lib")"
  cp -L "$lib" "$groot$lib"
done
srec_cat -generate 0 "$image_len" -repeat-string "Kolibra on ftdi_sio " -o "$groot/data/fw.hex" \
  -intel
srec_cat "$groot/data/fw.hex" -intel -o "$groot/data/fw.bin" -binary
cp "$groot/data/fw.bin" "$work/fw.bin"

cat >"$groot/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
export PATH=/bin:/opt/kolibra/bin HOME=/tmp XDG_CONFIG_HOME=/tmp/config
up() { cut -d' ' -f1 /proc/uptime; }
echo "KOLIBRA-BOOTED \$(up)"
for m in ${modules[*]}; do insmod /modules/\$m.ko || echo "KOLIBRA-STEP insmod-\$m rc=1 want=0"; done
n=0
while [ ! -e /dev/ttyUSB0 ] && [ \$n -lt $((tty_wait_s * 10)) ]; do sleep 0.1; n=\$((n + 1)); done
echo "KOLIBRA-TTY \$(up)"
# step NAME WANT CMD...: runs CMD, prints its output and one result line.
step() {
  name=\$1 want=\$2
  shift 2
  echo "KOLIBRA-RUN \$name: \$*"
  t0=\$(up)
  "\$@" >/tmp/out 2>&1
  rc=\$?
  t1=\$(up)
  sed 's/^/    /' /tmp/out
  echo "KOLIBRA-STEP \$name rc=\$rc want=\$want start=\$t0 end=\$t1"
}
# has NAME TEXT: the last step's output holds TEXT.
has() {
  if grep -qF -- "\$2" /tmp/out; then r=0; else r=1; fi
  echo "KOLIBRA-STEP \$1 rc=\$r want=0 start=0 end=0"
}
port="--port /dev/ttyUSB0 --no-config --chip $chip"
step ports 0 kolibra-cli ports
has ports-names-driver ftdi_sio
has ports-names-usb-id 0403:6001
step ports-json 0 kolibra-cli ports --json
step identify 0 kolibra-cli identify --port /dev/ttyUSB0 --no-config --reset aus --boot aus --baud 115200
has identify-product-id "Chip ID: 0410"
for b in ${rates[*]}; do
  step auto-\$b 0 kolibra-cli auto /data/fw.hex \$port --reset aus --boot aus --baud \$b
  step read-\$b 0 kolibra-cli read /tmp/read.bin --to "$image_last" \$port --reset aus --boot aus --baud \$b
  step compare-\$b 0 cmp /tmp/read.bin /data/fw.bin
done
step auto-wired 0 kolibra-cli auto /data/fw.hex \$port --reset "DTR hi" --boot "RTS lo" --baud 115200
step identify-wired 0 kolibra-cli identify --port /dev/ttyUSB0 --no-config --reset "DTR hi" --boot "RTS lo" --baud 115200
step too-fast 1 kolibra-cli identify --port /dev/ttyUSB0 --no-config --reset aus --boot aus --baud $too_fast
has too-fast-names-9600 "9600"
step no-port-given 0 kolibra-cli identify --no-config --reset aus --boot aus --baud 115200
has no-port-given-uses-adapter "using the only USB-serial adapter"
echo "KOLIBRA-END \$(up)"
poweroff -f
EOF
chmod +x "$groot/init"
(cd "$groot" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# --- the simulator and the guest ---------------------------------------------------------
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
"$bin/kolibra-sim" --no-pacing --pid "$chip" --link "$work/sim-tty" --dump "$work/flash.bin" \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -L "$work/sim-tty" ] && break; sleep 0.05; done
pty=$(readlink "$work/sim-tty")
echo "kolibra-sim on $pty; logs in $work"

t_start=$(date +%s.%N)
set +e
timeout "$guest_timeout_s" qemu-system-x86_64 -machine pc -accel tcg -m 256M -smp 1 \
  -display none -no-reboot -serial stdio -monitor none \
  -kernel "$kernel" -initrd "$work/initrd.gz" -append "console=ttyS0 quiet panic=-1" \
  -device qemu-xhci -chardev serial,id=c0,path="$pty" -device usb-serial,chardev=c0 \
  -msg timestamp=on -D "$work/usb-trace.log" \
  -trace usb_serial_set_baud -trace usb_serial_handle_control -trace 'usb_serial_unsupported*' \
  -trace usb_serial_set_data </dev/null | while IFS= read -r line; do
  printf '%s %s\n' "${EPOCHREALTIME/,/.}" "${line%$'\r'}"
done >"$work/console.log"
qemu_rc=${PIPESTATUS[0]}
set -e
t_end=$(date +%s.%N)
cleanup
sim_pid=""

# --- results -----------------------------------------------------------------------------
sed -E 's/^[0-9.]+ //' "$work/console.log" | grep -v '^\[' | grep -E '^(KOLIBRA-RUN|    )' |
  sed 's/^KOLIBRA-RUN /\n$ /'
echo
failed=0
awk -v t0="$t_start" -v t1="$t_end" '
  / KOLIBRA-BOOTED / { booted = $1; kboot = $3 }
  / KOLIBRA-TTY / { tty = $1 }
  / KOLIBRA-END / { done = $1 }
  END {
    if (booted) printf "boot: %.1f s from QEMU start to the guest'\''s init (kernel %.1f s)\n", booted - t0, kboot
    if (tty) printf "driver bound /dev/ttyUSB0 %.1f s after init\n", tty - booted
    printf "guest run: %.1f s wall in all\n", t1 - t0
  }' "$work/console.log"
printf '%-28s %6s %6s %8s  %s\n' step rc want seconds result
while read -r _ _ name rc want start end; do
  rc=${rc#rc=} want=${want#want=} start=${start#start=} end=${end#end=}
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f", b - a}')
  result=ok
  [ "$rc" = "$want" ] || { result=FAILED; failed=1; }
  printf '%-28s %6s %6s %8s  %s\n' "$name" "$rc" "$want" "$secs" "$result"
done < <(grep -E '^[0-9.]+ KOLIBRA-STEP ' "$work/console.log")
grep -q ' KOLIBRA-END ' "$work/console.log" ||
  { echo "FAILED: the guest did not finish (QEMU exit $qemu_rc); see $work/console.log"; failed=1; }

# The simulator's flash after the last AUTO holds the image.
if cmp -n "$(stat -c %s "$work/fw.bin")" "$work/fw.bin" "$work/flash.bin" >/dev/null 2>&1; then
  echo "kolibra-sim's flash dump: holds the image"
else
  echo "FAILED: kolibra-sim's flash dump ($work/flash.bin) does not hold the image"
  failed=1
fi

# What the driver asked of the adapter, as QEMU's FTDI model saw it: the rates its divisors
# make, and DTR/RTS (modem control request 0x4001: bit 0 DTR, bit 1 RTS, bits 8/9 which of
# them change).
echo
echo "rates the driver set (QEMU's decoding of the FTDI divisor):"
grep -oE 'usb_serial_set_baud .*' "$work/usb-trace.log" | grep -oE '[0-9]+$' | sort -n | uniq -c |
  awk '{printf "  %8d baud  x%d\n", $2, $1}'
echo "line settings the driver set (QEMU's decoding of the FTDI request):"
grep -oE 'parity .*' "$work/usb-trace.log" | sort | uniq -c | sed 's/^ */  /'
# DTR and RTS as the adapter saw them, step by step: D1R1 = DTR and RTS on (asserted, the
# level Linux gives them at open), each change with the time since the one before.
echo "DTR/RTS per step (D1R1: both asserted; +ms: time since the change before):"
{
  sed -nE 's/^([0-9.]+) KOLIBRA-RUN ([^:]+):.*/\1 S \2/p' "$work/console.log"
  sed -nE 's/^[0-9]+@([0-9.]+):.*got control 0x4001, value 0x([0-9a-f]+)$/\1 L \2/p' \
    "$work/usb-trace.log"
} | sort -n | awk '
  function hex(h,   i, n) { n = 0; for (i = 1; i <= length(h); i++)
      n = n * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1; return n }
  function flush() { if (name != "" && seq != "") printf "  %-16s%s\n", name, seq }
  BEGIN { d = 0; r = 0 }
  $2 == "S" { flush(); name = $3; seq = ""; last = 0; next }
  $2 == "L" {
    v = hex($3)
    if (int(v / 256) % 2) d = v % 2
    if (int(v / 512) % 2) r = int(v / 2) % 2
    seq = seq (last ? sprintf(" +%.1f", ($1 - last) * 1000) : "") " D" d "R" r
    last = $1
  }
  END { flush() }'
if grep -q 'usb_serial_unsupported' "$work/usb-trace.log"; then
  echo "settings QEMU's model does not support:"
  grep -oE 'usb_serial_unsupported[a-z_]* .*' "$work/usb-trace.log" | sort | uniq -c | sed 's/^/  /'
fi
echo "logs: $work"
if ((failed)); then
  echo "REAL DRIVER TEST FAILED"
  exit 1
fi
echo "REAL DRIVER TEST PASSED"
