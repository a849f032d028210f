# Its own _start (NO_STARTUP) and no newline at the exit (NO_EXIT_NEWLINE): prints a text from
# the data image by its linked address, then a word the data image holds about the code.
        .include "trob.inc"
        .text
        .globl  _start
_start:
        xor     %edi, %edi
        mov     $text, %eax
        PRINT_TEXT %eax
        mov     code_start, %eax    # the code image's address, patched in by the loader
        cmp     %ebx, %eax          # EBX holds it too at the first instruction
        jne     1f
        PRINT   " at the start"
1:      ret
        .data
text:   .asciz  "bare"
        .balign 4
code_start:
        .long   _start
