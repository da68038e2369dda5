@ CRC-32 (IEEE 802.3, as zlib's crc32) over ranges of memory, run by the bootloader's Go.
@
@ ARMv6-M Thumb only, so one binary runs on Cortex-M0, M3, M4 and M7, and position
@ independent: the host loads it anywhere in RAM. It starts as Go starts code: the first
@ word is the stack pointer, the second the entry (the host fills both in for the address it
@ loads to). The parameter block follows the code, word for word:
@
@   +0   system memory base: the bootloader's vector table (stack pointer, entry)
@   +4   chunk size in bytes (a multiple of 4)
@   +8   number of ranges
@   +12  result address R: R+0 gets the done word, R+4.. one CRC per chunk, in order
@   +16  nonce: the done word is its complement, written after the last CRC
@   +20  ranges: start address and length (both multiples of 4) each
@
@ Each range is cut into chunks of the chunk size (the last one shorter). When all are done
@ the routine returns into the bootloader through its vector table, which then waits for the
@ sync byte again. It uses no stack and leaves the interrupt mask alone.

        .syntax unified
        .cpu cortex-m0
        .thumb
        .text

        .word   0                   @ stack pointer, filled in by the host
        .word   0                   @ entry, filled in by the host

        .thumb_func
        .global crc_entry
crc_entry:
        adr     r7, params
        ldr     r0, [r7, #12]
        mov     r10, r0             @ r10: the done word
        adds    r0, #4
        mov     r9, r0              @ r9: the next result slot
        ldr     r0, [r7, #8]
        mov     r8, r0              @ r8: ranges left
        movs    r0, #20
        adds    r0, r7
        mov     r11, r0             @ r11: the next range
        adr     r6, table
        movs    r5, #60             @ nibble mask, as a table offset

range_loop:
        mov     r0, r8
        cmp     r0, #0
        beq     finish
        subs    r0, #1
        mov     r8, r0
        mov     r1, r11
        ldr     r0, [r1, #0]        @ r0: the next word to read
        ldr     r2, [r1, #4]
        adds    r1, #8
        mov     r11, r1
        adds    r1, r0, r2          @ r1: end of the range

chunk_loop:
        cmp     r0, r1
        bhs     range_loop
        ldr     r2, [r7, #4]
        adds    r2, r0              @ r2: end of the chunk
        cmp     r2, r1
        bls     1f
        mov     r2, r1
1:      movs    r3, #0
        mvns    r3, r3              @ r3: the CRC register, ~0 at the start

word_loop:
        ldr     r4, [r0]
        adds    r0, #4
        eors    r3, r4
        .rept   8                   @ four bits at a time, lowest first
        lsls    r4, r3, #2
        ands    r4, r5
        ldr     r4, [r6, r4]
        lsrs    r3, r3, #4
        eors    r3, r4
        .endr
        cmp     r0, r2
        blo     word_loop

        mvns    r3, r3
        mov     r4, r9
        str     r3, [r4]
        adds    r4, #4
        mov     r9, r4
        b       chunk_loop

finish:
        ldr     r0, [r7, #16]
        mvns    r0, r0
        mov     r1, r10
        str     r0, [r1]
        ldr     r0, [r7, #0]        @ back into the bootloader
        ldr     r1, [r0, #0]
        msr     msp, r1
        ldr     r1, [r0, #4]
        bx      r1

        .align  2
table:  @ CRC-32 of each four-bit value, reflected polynomial 0xEDB88320
        .word   0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC
        .word   0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C
        .word   0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C
        .word   0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C
params:
