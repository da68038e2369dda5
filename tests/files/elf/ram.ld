/* Everything in RAM: a segment outside the flash, which the loader must refuse. */
MEMORY { RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K }
_estack = ORIGIN(RAM) + LENGTH(RAM);
SECTIONS {
    .isr_vector : { KEEP(*(.isr_vector)) } > RAM
    .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > RAM
    _sidata = LOADADDR(.data);
    .data : { _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } > RAM
    .bss (NOLOAD) : { *(.bss*) *(COMMON) } > RAM
    /DISCARD/ : { *(.ARM.*) *(.comment) *(.config) }
}
