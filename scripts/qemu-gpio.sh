#!/usr/bin/env bash
# Proves kolibra-cli's GPIO lines and sequences against a real kernel GPIO driver: QEMU's
# arm64 `virt` machine with its PL061 GPIO controller, driven by Debian's arm64 kernel (its
# gpio-pl061 driver and the GPIO character device), a busybox initramfs holding the arm64
# kolibra-cli, and QEMU's FTDI USB-serial adapter on an xHCI controller, driven by the
# kernel's real ftdi_sio. The adapter's other end is kolibra-sim on this machine; the pins of
# its chip follow the PL061 outputs and the adapter's DTR as QEMU traces them
# (-trace pl061_set_output, -trace usb_serial_handle_control), wired per case as a board
# would be. Each case checks the order and delays of the pin changes, that the chip was reset
# into its bootloader (and back into its application), and kolibra-cli's exit status and
# message; it says PASS or FAIL.
#
#   scripts/qemu-gpio.sh [HOST_BUILD_DIR]     (default build/; kolibra-sim is built there)
#
# Installs on demand: qemu-system-arm, the arm64 cross build's packages (scripts/build-arm64.sh),
# and fetches Debian's arm64 kernel and busybox-static with apt-get download (verified by apt
# against the signed archive) into ${XDG_CACHE_HOME:-~/.cache}/kolibra-qemu-gpio.
set -euo pipefail
cd "$(dirname "$0")/.."
host_build=${1:-build}

scripts/need-packages.sh qemu-system-arm cpio
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The builds say something only when they fail.
for b in "scripts/build-arm64.sh build-arm64 kolibra-cli" "scripts/build.sh $host_build kolibra-sim"; do
  read -r script dir target <<<"$b"
  KOLIBRA_TARGETS=$target "$script" "$dir" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log" >&2; exit 1; }
done

# Debian's arm64 kernel and busybox: the versioned kernel package that linux-image-arm64
# names, fetched once.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kolibra-qemu-gpio
mkdir -p "$cache"
kpkg=$(apt-cache depends linux-image-arm64:arm64 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[0-9][^:]*\).*/\1/p' | head -n 1)
[ -n "$kpkg" ] || { echo "no arm64 kernel package known to apt (dpkg --add-architecture arm64?)" >&2; exit 2; }
(
  cd "$cache"
  # apt says when root downloads into a folder its sandbox user cannot write: only failures
  # are shown.
  for p in "$kpkg" busybox-static; do
    ls "$p"_*_arm64.deb >/dev/null 2>&1 && continue
    apt-get download "$p:arm64" >/dev/null 2>download.log || { cat download.log >&2; exit 1; }
  done
)

kdeb=$(ls "$cache/$kpkg"_*_arm64.deb | tail -n 1)
dpkg-deb -x "$kdeb" "$tmp/kernel"
dpkg-deb -x "$(ls "$cache"/busybox-static_*_arm64.deb | tail -n 1)" "$tmp/busybox"
kernel=$(ls "$tmp"/kernel/boot/vmlinuz-*)
moddir=$(ls -d "$tmp"/kernel/lib/modules/*)

# The initramfs: busybox, the USB and USB-serial modules, gpio-keys (it holds the PL061 line
# the virt machine wires to its power button, a line in use for one case), kolibra-cli with
# its libraries, and the catalog.
root=$tmp/root
mkdir -p "$root"/{bin,dev,proc,sys,lib/modules,lib/aarch64-linux-gnu,usr/bin}
cp "$tmp/busybox/bin/busybox" "$root/bin/busybox"
for m in drivers/usb/common/usb-common drivers/usb/core/usbcore drivers/usb/host/xhci-hcd \
  drivers/usb/host/xhci-pci drivers/usb/serial/usbserial drivers/usb/serial/ftdi_sio \
  drivers/input/keyboard/gpio_keys; do
  cp "$moddir/kernel/$m.ko" "$root/lib/modules/"
done
cp build-arm64/bin/kolibra-cli build-arm64/bin/targets.cfi "$root/usr/bin/"
cp /usr/lib/aarch64-linux-gnu/ld-linux-aarch64.so.1 "$root/lib/"
libs=(build-arm64/bin/kolibra-cli)
while ((${#libs[@]})); do
  next=()
  for f in "${libs[@]}"; do
    for n in $(aarch64-linux-gnu-readelf -d "$f" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
      [ -e "$root/lib/aarch64-linux-gnu/$n" ] && continue
      cp -L "/usr/lib/aarch64-linux-gnu/$n" "$root/lib/aarch64-linux-gnu/$n"
      next+=("/usr/lib/aarch64-linux-gnu/$n")
    done
  done
  libs=("${next[@]+"${next[@]}"}")
done
/usr/bin/python3 scripts/qemu-gpio-harness.py --write-cases "$root/cases.sh"
cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
# The kernel found no /dev/console in the initramfs; the console is there now.
exec </dev/console >/dev/console 2>&1
# The kernel's list of requested GPIO lines, for the cases that look at it.
mount -t debugfs none /sys/kernel/debug
for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio gpio_keys; do
  insmod /lib/modules/$m.ko || echo "@@FAIL insmod $m"
done
i=0
while [ ! -e /dev/ttyUSB0 ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
[ -e /dev/ttyUSB0 ] || echo "@@FAIL no /dev/ttyUSB0"
. /cases.sh
echo "@@DONE"
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$tmp/initrd.gz"

/usr/bin/python3 scripts/qemu-gpio-harness.py --kernel "$kernel" --initrd "$tmp/initrd.gz" \
  --sim "$host_build/bin/kolibra-sim" --work "$tmp"
