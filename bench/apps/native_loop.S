# The same loop calling a native routine shaped like the service entry: PUSHAD; CALL; POPAD; RET.
        .include "trob.inc"
        .text
        mov     $10000000, %ecx
1:      call    entry
        dec     %ecx
        jnz     1b
        ret
entry:  pushal
        call    work
        popal
        ret
work:   ret
