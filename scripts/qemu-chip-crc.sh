#!/usr/bin/env bash
# Runs the chip's CRC routine (procedures/crc/ChipCrc.S) on real CPU models: qemu-system-arm's
# stm32vldiscovery (STM32F100, Cortex-M3) and netduinoplus2 (STM32F405, Cortex-M4). A small
# firmware puts a known image into the flash, loads the routine's bytes into RAM above where
# the bootloader keeps its own, starts it as Go does, and takes the return through a vector
# table that stands for the bootloader's; it then prints the done word and the CRCs through
# semihosting, and this script compares them with zlib's crc32 of the same chunks.
#
#   scripts/qemu-chip-crc.sh        (installs qemu-system-arm with apt-get when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/qemu-common.sh
. scripts/qemu-common.sh

# The known flash image: 20 KiB and 12 bytes of a fixed pseudo-random sequence.
python3 - "$tmp/image.bin" <<'PY'
import random, sys
r = random.Random(4711)
open(sys.argv[1], "wb").write(bytes(r.randrange(256) for _ in range(20 * 1024 + 12)))
PY

cat >"$tmp/fw.c" <<'C'
#include <stdint.h>
extern const uint8_t routine_start[], routine_end[], image_start[], image_end[];
extern uint32_t stack_top[];
void back(void);

/* Stands for the bootloader's vector table: the routine returns through it. */
__attribute__((aligned(8))) const uint32_t fake_bootloader[2] = {(uint32_t)stack_top,
                                                                 (uint32_t)back};
enum { CHUNK = 4096 };
static uint32_t results_at, chunks;
static const uint32_t nonce = 0x1234ABCDu;

static void semihost(uint32_t op, const void* arg) {
    register uint32_t r0 __asm__("r0") = op;
    register const void* r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
}
static void put(const char* s) { semihost(0x04, s); }
static void hex(uint32_t v) {
    char b[10];
    for (int i = 0; i < 8; ++i) b[i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
    b[8] = '\n';
    b[9] = 0;
    put(b);
}

void back(void) {
    const uint32_t* r = (const uint32_t*)results_at;
    put("done ");
    hex(r[0] ^ ~nonce ? r[0] : 0xD0D0D0D0u);
    for (uint32_t i = 0; i < chunks; ++i) hex(r[1 + i]);
    static const uint32_t exit_args[2] = {0x20026, 0};
    semihost(0x18, exit_args);
    for (;;) {
    }
}

void reset(void) {
    const uint32_t base = RAM_FREE;
    uint8_t* ram = (uint8_t*)base;
    const uint32_t size = (uint32_t)(routine_end - routine_start);
    for (uint32_t i = 0; i < size; ++i) ram[i] = routine_start[i];
    const uint32_t len = (uint32_t)(image_end - image_start);
    chunks = 1 + (len - 256 + CHUNK - 1) / CHUNK; /* the first range is a chunk of its own */
    /* Two ranges, as "nur benutzte Blöcke" makes them: the first 256 bytes and the rest. */
    uint32_t* p = (uint32_t*)(base + size);
    results_at = base + size + 4 * 9;
    p[0] = (uint32_t)fake_bootloader;
    p[1] = CHUNK;
    p[2] = 2;
    p[3] = results_at;
    p[4] = nonce;
    p[5] = (uint32_t)image_start;
    p[6] = 256;
    p[7] = (uint32_t)image_start + 256;
    p[8] = len - 256;
    ((uint32_t*)results_at)[0] = 0;
    uint32_t* v = (uint32_t*)base;
    v[0] = results_at + 4 + 4 * chunks + 64;
    v[1] = base + 8 + 1;
    /* What Go does: the stack pointer from the first word, the entry from the second. */
    __asm__ volatile("msr msp, %0\n bx %1" : : "r"(v[0]), "r"(v[1]));
    for (;;) {
    }
}

__attribute__((section(".vectors"))) const uint32_t vectors[2] = {(uint32_t)stack_top,
                                                                  (uint32_t)reset};
C

cat >"$tmp/blobs.S" <<'S'
        .section .rodata
        .align 2
        .global routine_start, routine_end, image_start, image_end
routine_start: .incbin "ChipCrc.bin"
routine_end:
        .align 2
image_start: .incbin "image.bin"
image_end:
S

arm-none-eabi-gcc -mcpu=cortex-m0 -mthumb -nostdlib -c procedures/crc/ChipCrc.S -o "$tmp/ChipCrc.o"
arm-none-eabi-objcopy -O binary "$tmp/ChipCrc.o" "$tmp/ChipCrc.bin"

status=0
# machine, RAM free (the table in procedures/ChipCrc.cpp), RAM size
for m in "stm32vldiscovery 0x20000200 8K" "netduinoplus2 0x20004000 128K"; do
  set -- $m
  cat >"$tmp/link.ld" <<L
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 128K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = $3 }
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
  stack_top = ORIGIN(RAM) + 0x1F0;
}
L
  (cd "$tmp" && arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -Os -nostdlib -ffreestanding \
    -DRAM_FREE="$2" -Wl,-T,link.ld fw.c blobs.S -o fw.elf)
  out=$(timeout 60 qemu-system-arm -M "$1" -nographic -monitor none -serial none \
    -semihosting-config enable=on,target=native -kernel "$tmp/fw.elf" 2>&1 || true)
  if python3 - "$tmp/image.bin" "$out" <<'PY'; then
import sys, zlib
data = open(sys.argv[1], "rb").read()
lines = sys.argv[2].split()
if "done" not in lines:
    print("no results:", sys.argv[2][:400]); sys.exit(1)
got = [int(x, 16) for x in lines[lines.index("done") + 2:]]
want = [zlib.crc32(data[:256])]
for s in range(256, len(data), 4096):
    want.append(zlib.crc32(data[s:s + 4096]))
done_ok = lines[lines.index("done") + 1] == "d0d0d0d0"
print("done word %s, %d CRCs %s" % ("right" if done_ok else "WRONG", len(got),
      "equal to zlib's" if got == want else "DIFFER: %s vs %s" % (got, want)))
sys.exit(0 if done_ok and got == want else 1)
PY
    echo "$1: ok"
  else
    echo "$1: FAILED"
    status=1
  fi
done
exit $status
