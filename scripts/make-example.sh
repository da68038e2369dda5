#!/usr/bin/env bash
# Makes the example firmware image examples/blinky.{bin,hex,s19}: a Cortex-M vector table
# (initial stack pointer 0x20005000, reset and fault handlers inside the image) followed by
# code-like bytes. Addresses in the .hex and .s19 files are offsets from the flash start.
# The bytes come from a fixed generator, so the files are the same on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p examples

perl -e '
    use strict; use warnings;
    my $flash = 0x08000000;
    my $size  = 9412;                 # image length in bytes
    my $vecs  = 76;                   # 16 system vectors + 60 interrupts (STM32F103)
    my $reset = 0x130;                # offset of the reset handler
    my $deflt = 0x1F0;                # offset of the default handler
    my @v = (0x20005000, $flash + $reset + 1);
    for my $i (2 .. $vecs - 1) {
        my $reserved = ($i >= 7 && $i <= 10) || $i == 13;
        push @v, $reserved ? 0 : $flash + $deflt + 1;
    }
    my $img = pack("V*", @v);
    # Reset handler: enable the GPIOC clock, configure PC13, then toggle it in a loop.
    my @code = (0x4809, 0x6981, 0xF041, 0x0110, 0x6181, 0x4808, 0x6841, 0xF421, 0x0170,
                0xF441, 0x1140, 0x6041, 0x68C1, 0xF481, 0x5100, 0x60C1, 0x4A04, 0x3A01,
                0xD1FD, 0xE7F7);
    $img .= "\0" x ($reset - length $img);
    $img .= pack("v*", @code);
    $img .= pack("V*", 0x40021000, 0x40011000, 0x00080000);
    $img .= "\x00\xBF" x (($deflt - length $img) / 2);
    $img .= pack("v*", 0xE7FE);        # default handler: endless loop
    # The rest: pseudo instructions from a linear congruential generator.
    my $x = 0x1234567;
    while (length $img < $size) {
        $x = (1103515245 * $x + 12345) & 0x7FFFFFFF;
        my $h = ($x >> 8) & 0xFFFF;
        $h = 0x4600 | ($h & 0xFF) if ($h & 0xFF00) == 0xFF00;   # no 0xFF runs
        $img .= pack("v", $h);
    }
    $img = substr($img, 0, $size - 1) . "\x70";      # last byte is not 0xFF
    open(my $f, ">:raw", "examples/blinky.bin") or die $!;
    print $f $img;
    close $f or die $!;
'

srec_cat examples/blinky.bin -binary -o examples/blinky.hex -intel -Output_Block_Size=16
srec_cat examples/blinky.bin -binary -o examples/blinky.s19 -motorola -Output_Block_Size=16
echo "examples/blinky.bin: $(stat -c %s examples/blinky.bin) bytes; blinky.hex and blinky.s19 written"
