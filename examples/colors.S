# Shows the 16 colours on a cleared screen, one row each with the text in the colour and a
# swatch of it, then waits for a key and says which key it was.
        .include "trob.inc"

        .text
start:
        mov     %edx, %ebp          # the row's text, built at EBP
        xor     %edi, %edi          # EDI 0: the parameters follow each call
        SERVICE
        # service group (F E F F F F F F), console control (8 C): size check 80 x 25 (4 C50 C19),
        # light grey on blue (2 8F 89), clear (3), end (0)
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x8C, 0x4C, 0x50, 0xC1, 0x92, 0x8F, 0x89, 0x30
        SERVICE
        # console: place the cursor at column 2, row 1 (1 2 1), end (0)
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x8C, 0x12, 0x10
        SERVICE
        .byte   0x50, 0x90          # print (5), counted inline (0), 16 bytes
        .ascii  "The 16 colours:\n"
        xor     %ebx, %ebx          # colour EBX on row ECX
        mov     $3, %ecx
row:
        # "Colour X  ", X the colour's number: a character of 16 to 31 prints as a
        # hexadecimal digit
        movl    $0x6f6c6f43, (%ebp)
        movl    $0x00207275, 4(%ebp)
        lea     16(%ebx), %eax
        mov     %al, 7(%ebp)
        movw    $0x2020, 8(%ebp)
        SERVICE
        # console: locate column 2, row ECX (1 2 6 1); colour EBX on black (2 6 3 0); end (0)
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x8C, 0x12, 0x61, 0x26, 0x30, 0x00
        SERVICE
        .byte   0x52, 0x8A, 0x50    # print (5) 10 bytes (8 A) from memory (2) at EBP (5)
        SERVICE
        # console: black on colour EBX (2 0 6 3), end (0)
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x8C, 0x20, 0x63, 0x00
        SERVICE
        .byte   0x50, 0x88          # print (5), counted inline (0), 8 bytes
        .ascii  "        "
        inc     %ecx
        inc     %ebx
        cmp     $16, %ebx
        jl      row
        SERVICE
        # console: light grey on blue (2 8F 89), locate column 2, row 20 (1 2 94), end (0)
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x8C, 0x28, 0xF8, 0x91, 0x29, 0x40
        SERVICE
        .byte   0x50, 0x8C          # print (5), counted inline (0), 12 bytes
        .ascii  "Press a key."
        SERVICE
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x8B, 0x30  # service group, key (8 B): wait (3), into EAX
        mov     %al, (%ebp)
        SERVICE
        # console: locate column 2, row 21 (1 2 95), end (0)
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x8C, 0x12, 0x95, 0x00
        SERVICE
        .byte   0x50, 0x8D          # print (5), counted inline (0), 13 bytes
        .ascii  "You pressed: "
        SERVICE
        .byte   0x52, 0x15           # print (5) 1 byte from memory (2 1) at EBP (5)
        ret
