# conv in:FILE [out:FILE] [size:BYTES] [-v]
#
# Copies the file `in` to `out`, at most `size` bytes (an expression such as 4k or 0x100*3);
# without `out` the text goes to standard output. With -v it reports how many bytes it copied.
# `in` and `out` can also be given by position.
        .include "trob.inc"

        .text
start:
        mov     %edx, %ebp          # EBP: the EDX area, 2 MiB of memory: the copy buffer

        # Declare the options: function 6 (written 8 6: a lone 6 is a register reference),
        # nibble 5 (a declaration), first positional entry 0, then the records 8 ("in",
        # required), 13 ("out", optional), 7 (line break after it), 1 N=3 "size" T=1 U=5 "bytes",
        # 1 N=1 "-v" T=2 U=0, and 4 (end). Raw bytes start at the next whole byte.
        SERVICE
        .byte   0x86, 0x50, 0x88, 0x8D, 0x87, 0x13  # 8 6 | 5 0 | 8 8 | 8 D | 8 7 | 1 3
        .ascii  "size"
        .byte   0x15                # T=1 U=5
        .ascii  "bytes"
        .byte   0x11                # R=1 N=1
        .ascii  "-v"
        .byte   0x20, 0x40          # T=2 U=0 | R=4: the end; the arguments are matched

        SERVICE                     # 8 6 0 0 4: "in" opened for reading into slot 4
        .byte   0x86, 0x00, 0x40
        SERVICE                     # 8 6 1 1 3 5: "out": presence into ECX, for writing, slot 5
        .byte   0x86, 0x11, 0x35
        mov     %ecx, have_out(%ebx)
        mov     $0x7fffffff, %eax   # no size: no limit
        SERVICE                     # 8 6 2 1 0: "size": presence into ECX, value into EAX
        .byte   0x86, 0x21, 0x00
        mov     %eax, limit(%ebx)
        SERVICE                     # 8 6 3 1: "-v": presence into ECX
        .byte   0x86, 0x31
        mov     %ecx, verbose(%ebx)

copy:
        mov     limit(%ebx), %ecx
        sub     total(%ebx), %ecx   # bytes still allowed
        jz      done
        cmp     $0x10000, %ecx      # 64 KiB at a time
        jbe     1f
        mov     $0x10000, %ecx
1:      mov     %ebp, %edx
        # Read: group function, 4 (read/write), mode 0 (read), slot 4, kind 2 (length given),
        # length from ECX (6 1), result into EAX (0), buffer at EDX (2).
        SERVICE
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x40, 0x42, 0x61, 0x02
        test    %eax, %eax
        jle     done                # 0 at the end of the file
        add     %eax, total(%ebx)
        cmpl    $0, have_out(%ebx)
        je      2f
        # Write: mode 3 (write; a short write ends the process), slot 5, kind 2, length from
        # EAX (6 0), buffer at EDX (2).
        SERVICE
        .byte   0xFE, 0xFF, 0xFF, 0xFF, 0x43, 0x52, 0x60, 0x20
        jmp     copy
2:      SERVICE                     # 5 2 6 0 2: print EAX bytes from EDX
        .byte   0x52, 0x60, 0x20
        jmp     copy

done:
        cmpl    $0, verbose(%ebx)
        je      4f
        mov     total(%ebx), %eax   # the count in decimal, built backwards before digits_end
        lea     digits_end(%ebx), %ecx
        mov     $10, %ebp
3:      xor     %edx, %edx
        div     %ebp
        add     $'0', %dl
        dec     %ecx
        mov     %dl, (%ecx)
        test    %eax, %eax
        jnz     3b
        PRINT_INLINE 13, "conv: copied "
        mov     %ecx, %eax
        SERVICE                     # 5 3 0: the text EAX points at
        .byte   0x53, 0x00
        PRINT_INLINE 7, " bytes\n"
4:      ret

        .balign 4
have_out:   .long 0
limit:      .long 0
total:      .long 0
verbose:    .long 0
digits:     .space 12
digits_end: .byte 0
