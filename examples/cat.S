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
        SERVICE
        .byte   0x86, 0xBE, 0x11    # options (8 6): count (B E) of option 1 into ECX (1)
        mov     $1, %ebx            # argument 1 is the first file
next_argument:
        cmp     %ecx, %ebx
        jge     done
        SERVICE
        # options (8 6): value of option 1, occurrence EBX (3), presence into EAX (0), copied
        # with a 0 byte (3), at most 1024 bytes (D F 0), into the buffer at EBP (5)
        .byte   0x86, 0x13, 0x03, 0xDF, 0x05
        test    %eax, %eax
        jz      skip
        SERVICE
        # service group (F E F F F F F F), open (3) for reading (0) into slot 4, the name (3)
        # at EBP (5)
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x30, 0x43, 0x50
read_more:
        SERVICE
        # service group, read or write (4): read (0) slot 4 with a length (2) of 64 KiB (D F 6),
        # the count into EAX (0), into the buffer at EDX (2)
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x40, 0x42, 0xDF, 0x60, 0x20
        test    %eax, %eax
        jle     end_of_file
        SERVICE
        .byte   0x52, 0x60, 0x20    # print (5) EAX (6 0) bytes from memory (2) at EDX (2)
        jmp     read_more
end_of_file:
        SERVICE
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x20, 0x40  # service group, close (2) slot 4
skip:
        inc     %ebx
        jmp     next_argument
done:
        ret
