# Shared by the scripts that run code meant for the chip's RAM under qemu-system-arm
# (qemu-chip-crc.sh, qemu-turbo.sh): installs qemu-system-arm with apt-get when it is missing,
# needs gcc-arm-none-eabi, and makes a temporary folder $tmp that is removed at exit.
if ! command -v qemu-system-arm >/dev/null; then
  echo "installing qemu-system-arm"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends qemu-system-arm
fi
command -v arm-none-eabi-gcc >/dev/null || { echo "needs gcc-arm-none-eabi" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
