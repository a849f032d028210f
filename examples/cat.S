# Prints the files named on its command line, one after the other: the arguments come from the
# legacy option set (option 1 lists the program name and the arguments by position), each file
# is opened into slot 4 and printed 64 KiB at a time. Text passes the print service's character
# mode, so 7-bit text prints as it is.
        .include "trob.inc"

        .text
start:
        mov     %edx, %ebp          # the argument's name at EBP (1 KiB)
        lea     0x1000(%ebp), %edx  # the file's bytes at EDX (64 KiB)
        xor     %edi, %edi          # EDI 0: the parameters follow each call
        OPT_COUNT 1, %ecx           # the program name and the arguments
        mov     $1, %ebx            # argument 1 is the first file
next_argument:
        cmp     %ecx, %ebx
        jge     done
        # Argument EBX with a 0 byte, at most 1024 bytes, into the buffer at EBP; EAX says
        # whether there is one.
        OPT_TEXT 1, %ebp, 1024, presence=%eax, occurrence=%ebx
        test    %eax, %eax
        jz      skip
        OPEN    %ebp, TROB_OPEN_READ, 4
read_more:
        READ    4, %edx, 0x10000, %eax
        test    %eax, %eax
        jle     end_of_file
        PRINT_MEM %edx, %eax
        jmp     read_more
end_of_file:
        CLOSE   4
skip:
        inc     %ebx
        jmp     next_argument
done:
        ret
