# Text with packed eighth bits: every eighth byte has bit 7 set, so a packed character follows
# every seventh one.
        .macro  text_byte
        and     $63, %al
        add     $0x40, %al
        test    $7, %cl
        jnz     9f
        or      $0x80, %al
9:
        .endm
        .include "print_loop.inc"
