# conv in:FILE [out:FILE] [size:BYTES] [-v]
#
# Copies the file `in` to `out`, at most `size` bytes (an expression such as 4k or 0x100*3);
# without `out` the text goes to standard output. With -v it reports how many bytes it copied.
# `in` and `out` can also be given by position.
        .include "trob.inc"

        .text
start:
        mov     %edx, %ebp          # EBP: the EDX area, 2 MiB of memory: the copy buffer
                                    # (EDI is 0 from the start: the parameters follow each call)

        # Options 0 "in" (required) and 1 "out" (optional, a line break after it in the usage
        # line), 2 "size" (optional integer) and 3 "-v" (optional switch); "in" is the first
        # that takes arguments by position. The end of the declaration matches the arguments.
        DECLARE 0
        OPTION_IN
        OPTION_OUT 1
        OPTION_BREAK
        OPTION  1, 1, 4, "size", 5, "bytes"
        OPTION  1, 2, 2, "-v", 0, ""
        END_DECLARE

        OPT_FILE 0, TROB_READ, 4    # "in" opened for reading into slot 4
        OPT_FILE 1, TROB_WRITE, 5, presence=%ecx
        mov     %ecx, have_out(%ebx)
        mov     $0x7fffffff, %eax   # no size: no limit
        OPT_INT 2, %eax, presence=%ecx
        mov     %eax, limit(%ebx)
        OPT_SWITCH 3, %ecx
        mov     %ecx, verbose(%ebx)

copy:
        mov     limit(%ebx), %ecx
        sub     total(%ebx), %ecx   # bytes still allowed
        jz      done
        cmp     $0x10000, %ecx      # 64 KiB at a time
        jbe     1f
        mov     $0x10000, %ecx
1:      mov     %ebp, %edx
        READ    4, %edx, %ecx, %eax
        test    %eax, %eax
        jle     done                # 0 at the end of the file
        add     %eax, total(%ebx)
        cmpl    $0, have_out(%ebx)
        je      2f
        WRITE_ALL 5, %edx, %eax     # a short write ends the process
        jmp     copy
2:      PRINT_MEM %edx, %eax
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
        PRINT   "conv: copied "
        PRINT_TEXT %ecx
        PRINT   " bytes\n"
4:      ret

        .balign 4
have_out:   .long 0
limit:      .long 0
total:      .long 0
verbose:    .long 0
digits:     .space 12
digits_end: .byte 0
