/* The loader in RAM at LOADER_ORG (given by scripts/make-turbo.sh): the head first, then the
   parameter block the host fills in, the code and constants; its variables follow. */
ENTRY(loader_main)
SECTIONS
{
  . = LOADER_ORG;
  .text : {
    KEEP(*(.head))
    KEEP(*(.params))
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
  }
  .bss (NOLOAD) : {
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
  }
  _end = .;
  /DISCARD/ : { *(.ARM.*) *(.comment) *(.data*) }
}
