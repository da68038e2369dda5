/* Flash at 0x08000000 with a configuration page at 0x08001000; RAM at 0x20000000. */
MEMORY {
    FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 4K
    CONFIG (r) : ORIGIN = 0x08001000, LENGTH = 1K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 8K
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
SECTIONS {
    .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
    .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
    _sidata = LOADADDR(.data);
    .data : { _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } > RAM AT > FLASH
    .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
    .config : { KEEP(*(.config)) } > CONFIG
    /DISCARD/ : { *(.ARM.*) *(.comment) }
}
