/* A small Cortex-M3 program for the ELF loader tests: a vector table, code, constant data,
   initialised data (stored in flash, copied to RAM) and a configuration block in a page of its
   own, so the image has a gap. Built by make-elf.sh. */
#include <stdint.h>

extern uint32_t _estack, _sidata, _sdata, _edata;

static const char greeting[] = "Kolibra ELF test";
volatile uint32_t counter = 0x12345678u;
__attribute__((section(".config"), used)) const uint32_t config[8] = {1, 2, 3, 4, 5, 6, 7, 8};

void Reset_Handler(void) {
    uint32_t* src = &_sidata;
    for (uint32_t* dst = &_sdata; dst < &_edata;) *dst++ = *src++;
    for (;;) counter += (uint32_t)greeting[counter % sizeof greeting];
}

__attribute__((section(".isr_vector"), used)) void (*const vectors[2])(void) = {
    (void (*)(void))(&_estack), Reset_Handler};
