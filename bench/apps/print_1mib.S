# One print call of 1 MiB of text: a counted sequence of bytes from memory at EAX.
        .include "trob.inc"
        .text
        mov     %edx, %edi          # the EDX area: 2 MiB of the application's memory
        mov     $0x100000, %ecx
        mov     $0x41, %al
        rep stosb                   # fill it with text ('A')
        mov     %edx, %eax
        movb    $10, 0xFFFFF(%eax)  # ends with a newline
        xor     %edi, %edi
        SERVICE
        # print (5), sequence header implied, kind 2 (counted, from memory), type implied,
        # count 1 Mi as the shorthand D F A (1024 << 10), address in EAX (register index 0)
        .byte   0x52, 0xDF, 0xA0
        ret
