# 7-bit text that prints unchanged: the bytes 0x40 to 0x7F.
        .macro  text_byte
        and     $63, %al
        add     $0x40, %al
        .endm
        .include "print_loop.inc"
