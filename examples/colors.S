# Shows the 16 colours on a cleared screen, one row each with the text in the colour and a
# swatch of it, then waits for a key and says which key it was.
        .include "trob.inc"

        .text
start:
        mov     %edx, %ebp          # the row's text, built at EBP
        xor     %edi, %edi          # EDI 0: the parameters follow each call
        CONSOLE_SIZE 80, 25
        COLOR   15, 9               # light grey on blue
        CLEAR
        LOCATE  2, 1
        PRINT   "The 16 colours:\n"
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
        LOCATE  2, %ecx
        COLOR   %ebx, 0             # colour EBX on black
        PRINT_MEM %ebp, 10
        COLOR   0, %ebx             # black on colour EBX
        PRINT   "        "
        inc     %ecx
        inc     %ebx
        cmp     $16, %ebx
        jl      row
        COLOR   15, 9
        LOCATE  2, 20
        PRINT   "Press a key."
        WAIT_KEY %eax
        mov     %al, (%ebp)
        LOCATE  2, 21
        PRINT   "You pressed: "
        PRINT_MEM %ebp, 1
        ret
