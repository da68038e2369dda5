#!/usr/bin/env bash
# Runs turbo's flash loader (procedures/turbo/TurboLoader.c, as scripts/make-turbo.sh builds
# it) on qemu-system-arm's CPU models, as far as QEMU models the peripherals it touches:
# netduinoplus2 (STM32F405, Cortex-M4) takes the F4 build, stm32vldiscovery (STM32F100,
# Cortex-M3) the F1 build. A small firmware switches USART1 on as the bootloader leaves it,
# copies the loader's bytes to the RAM address it is linked for, fills in its parameter block
# and starts it as Go does; a vector table stands for the bootloader's, so a return into the
# bootloader shows through semihosting.
#
# QEMU 7.2 models the cores, SysTick and the USARTs, but neither the clock tree (RCC, an
# unimplemented device: every read is 0) nor the flash interface (the flash is plain ROM). So
# the run checks that the loader starts from RAM, finds the enabled USART, reads the clock
# tree and begins to set up the clock, and shows where it waits for a ready flag QEMU never
# sets. The clock set-up, the rate switch, the frames, the flash programming and its error
# bits are checked against the virtual chip's models instead (tests/procedures/
# TurboLoaderTest.cpp); this script says so at the end.
#
#   scripts/qemu-turbo.sh        (installs qemu-system-arm with apt-get when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/qemu-common.sh
. scripts/qemu-common.sh

flags="-mcpu=cortex-m3 -mthumb -Os -ffreestanding -fno-builtin -nostdlib"

cat >"$tmp/fw.c" <<'C'
#include <stdint.h>
extern const uint8_t loader_start[], loader_end[];
void back(void);

/* Stands for the bootloader's vector table: the loader returns through it. */
__attribute__((aligned(8))) const uint32_t fake_bootloader[2] = {RAM_END, (uint32_t)back};

static void semihost(uint32_t op, const void* arg) {
    register uint32_t r0 __asm__("r0") = op;
    register const void* r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
}

void back(void) {
    semihost(0x04, "back in the bootloader\n");
    static const uint32_t exit_args[2] = {0x20026, 0};
    semihost(0x18, exit_args);
    for (;;) {
    }
}

#define REG(a) (*(volatile uint32_t*)(a))

void reset(void) {
    /* USART1 as the bootloader leaves it: on, 9 bits with even parity, both directions. */
    REG(USART1 + 0x08) = BRR;
    REG(USART1 + 0x0C) = (1u << 13) | (1u << 12) | (1u << 10) | (1u << 3) | (1u << 2);
    uint8_t* ram = (uint8_t*)ORIGIN;
    const uint32_t size = (uint32_t)(loader_end - loader_start);
    for (uint32_t i = 0; i < size; ++i) ram[i] = loader_start[i];
    uint32_t* p = (uint32_t*)(ORIGIN + 16);
    const uint32_t params[14] = {(uint32_t)fake_bootloader, 0x08000000, 0x10000, USART1, 0,
                                 2, 0, BUF, BUF + 1024, 1024, 0, 100, 5000, 5000};
    for (int i = 0; i < 14; ++i) p[i] = params[i];
    uint32_t* v = (uint32_t*)ORIGIN;
    v[0] = RAM_END;
    semihost(0x04, "loader copied, starting it as Go does\n");
    /* What Go does: the stack pointer from the first word, the entry from the second. */
    __asm__ volatile("msr msp, %0\n bx %1" : : "r"(v[0]), "r"(v[1]));
    for (;;) {
    }
}

__attribute__((section(".vectors"))) const uint32_t vectors[2] = {RAM_END, (uint32_t)reset};
C

cat >"$tmp/blobs.S" <<'S'
        .section .rodata
        .align 2
        .global loader_start, loader_end
loader_start: .incbin "loader.bin"
loader_end:
S

cat >"$tmp/link.ld" <<'L'
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 128K }
SECTIONS { .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH }
L

status=0
# machine, family, loader address, USART1, its divider at the reset clock, buffers, RAM end
for m in "netduinoplus2 F4 0x20004000 0x40011000 139 0x20006000 0x20020000" \
         "stm32vldiscovery F1 0x20000200 0x40013800 69 0x20001000 0x20002000"; do
  set -- $m
  # shellcheck disable=SC2086
  arm-none-eabi-gcc -DTURBO_$2 $flags -Wl,--defsym=LOADER_ORG=$3 -T procedures/turbo/turbo.ld \
    procedures/turbo/TurboLoader.c -lgcc -o "$tmp/loader.elf"
  arm-none-eabi-objcopy -O binary -j .text "$tmp/loader.elf" "$tmp/loader.bin"
  # shellcheck disable=SC2086
  (cd "$tmp" && arm-none-eabi-gcc $flags -DORIGIN="$3" -DUSART1="$4" -DBRR="$5" -DBUF="$6" \
    -DRAM_END="$7" -Wl,-T,link.ld fw.c blobs.S -o fw.elf)
  out=$(timeout 5 qemu-system-arm -M "$1" -nographic -monitor none -serial none -d unimp \
    -semihosting-config enable=on,target=native -kernel "$tmp/fw.elf" 2>&1 || true)
  echo "== $1 ($2 loader at $3)"
  if ! grep -q "starting it as Go does" <<<"$out"; then
    echo "   the firmware did not start the loader:"
    head -5 <<<"$out"
    status=1
    continue
  fi
  if grep -q "back in the bootloader" <<<"$out"; then
    echo "   the loader returned into the bootloader at once: it found no enabled USART"
    status=1
    continue
  fi
  # What the loader asked of the clock tree, which QEMU leaves unimplemented.
  rcc=$(grep -i "rcc" <<<"$out" | sed -e "s/^/   /" | head -8 || true)
  if [ -z "$rcc" ]; then
    echo "   the loader never touched the clock tree"
    status=1
    continue
  fi
  echo "   the loader runs from RAM, took the enabled USART1 and went on to the clock tree:"
  echo "$rcc"
  echo "   ... and waits there for a ready flag (HSIRDY or PLLRDY) that QEMU never sets."
done
cat <<'T'
Not checked under QEMU (it models no clock tree and no flash interface): the PLL set-up and
its wait states, the rate switch and greeting, the frames and their CRCs, programming and
erasing with the error bits, the final CRC read from the flash, the return with the clock
tree at its reset state. These run on the virtual chip's models of RM0008 and RM0090:
tests/procedures/TurboLoaderTest.cpp and tests/procedures/TurboTest.cpp.
T
exit $status
