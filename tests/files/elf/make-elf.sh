#!/usr/bin/env bash
# Builds the ELF test images with Debian's gcc-arm-none-eabi into OUT_DIR (default: this
# folder, where copies are checked in for machines without the cross compiler):
#   fw.elf   flash image with a gap (code and data at 0x08000000, a block at 0x08001000)
#   fw.hex   arm-none-eabi-objcopy -O ihex fw.elf: the same image through the HEX loader
#   ram.elf  the same program linked into RAM only: a segment outside the flash
#   none.elf an object file: no loadable segment
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
flags=(-mcpu=cortex-m3 -mthumb -Os -nostdlib -nostartfiles -ffreestanding -Wall -Wextra)
arm-none-eabi-gcc "${flags[@]}" -T "$here/fw.ld" -o "$out/fw.elf" "$here/fw.c"
arm-none-eabi-objcopy -O ihex "$out/fw.elf" "$out/fw.hex"
arm-none-eabi-gcc "${flags[@]}" -T "$here/ram.ld" -o "$out/ram.elf" "$here/fw.c"
arm-none-eabi-gcc "${flags[@]}" -c -o "$out/none.elf" "$here/fw.c"
