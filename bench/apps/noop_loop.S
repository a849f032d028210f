# Ten million no-op service calls (function code 0), then exit.
        .include "trob.inc"
        .text
        mov     $10000000, %ecx
1:      SERVICE
        .byte   0x00                # function code 0; the call ends after its high nibble
        dec     %ecx
        jnz     1b
        ret
