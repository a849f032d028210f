# Text that is all translated: the bytes 0x10 to 0x1F, printed as '0' to '9' and 'A' to 'F'.
        .macro  text_byte
        and     $15, %al
        or      $0x10, %al
        .endm
        .include "print_loop.inc"
