/* Start-up of a trob application written in C: keeps the launch block and the address of the
 * service entry for the wrappers of trob.h, clears .bss, calls main() and ends the process with
 * main's return value as the exit status. Also the memory routines the compiler may call even
 * in freestanding code. */
        .code32

        .section .text.trob_start, "ax"
        .globl  _start
        .type   _start, @function
_start:
        /* ESI points at the launch block; its first word is the service entry. */
        mov     %esi, __trob_launch_block
        mov     (%esi), %eax
        mov     %eax, __trob_entry
        cld
        mov     $__trob_bss_start, %edi
        mov     $__trob_bss_end, %ecx
        sub     %edi, %ecx
        xor     %eax, %eax
        rep stosb
        and     $-16, %esp
        xor     %edi, %edi          /* services called with their streams behind the call */
        xor     %ebp, %ebp
        call    main
        /* Exit (4) with a value (3) taken from EAX (6 0); the parameters follow the call. */
        xor     %edi, %edi
        call    *__trob_entry
        .byte   0x43, 0x60
        .size   _start, . - _start

        .text
        .weak   memcpy, memmove, memset, memcmp, strlen, abs, labs

        .type   memcpy, @function
memcpy:
        push    %edi
        push    %esi
        mov     12(%esp), %edi
        mov     16(%esp), %esi
        mov     20(%esp), %ecx
        mov     %edi, %eax
        rep movsb
        pop     %esi
        pop     %edi
        ret
        .size   memcpy, . - memcpy

        .type   memmove, @function
memmove:
        mov     4(%esp), %eax
        sub     8(%esp), %eax
        cmp     12(%esp), %eax      /* dst - src >= n (unsigned): a forward copy is safe */
        jae     memcpy
        push    %edi
        push    %esi
        mov     12(%esp), %edi
        mov     16(%esp), %esi
        mov     20(%esp), %ecx
        lea     -1(%edi,%ecx), %edi
        lea     -1(%esi,%ecx), %esi
        std
        rep movsb
        cld
        mov     12(%esp), %eax
        pop     %esi
        pop     %edi
        ret
        .size   memmove, . - memmove

        .type   memset, @function
memset:
        push    %edi
        mov     8(%esp), %edi
        movzbl  12(%esp), %eax
        mov     16(%esp), %ecx
        mov     %edi, %edx
        rep stosb
        mov     %edx, %eax
        pop     %edi
        ret
        .size   memset, . - memset

        .type   memcmp, @function
memcmp:
        push    %esi
        push    %edi
        mov     12(%esp), %esi
        mov     16(%esp), %edi
        mov     20(%esp), %ecx
        xor     %eax, %eax
        test    %ecx, %ecx
        jz      2f
        repe cmpsb
        je      2f
        movzbl  -1(%esi), %eax
        movzbl  -1(%edi), %edx
        sub     %edx, %eax
2:      pop     %edi
        pop     %esi
        ret
        .size   memcmp, . - memcmp

        .type   strlen, @function
strlen:
        push    %edi
        mov     8(%esp), %edi
        xor     %eax, %eax
        mov     $-1, %ecx
        repne scasb
        mov     $-2, %eax
        sub     %ecx, %eax
        pop     %edi
        ret
        .size   strlen, . - strlen

        .type   abs, @function
abs:
labs:
        mov     4(%esp), %eax
        cdq
        xor     %edx, %eax
        sub     %edx, %eax
        ret
        .size   abs, . - abs

        .data
        .balign 4
        .globl  __trob_launch_block, __trob_entry, __trob_options, __trob_option_count
__trob_launch_block:
        .long   0
__trob_entry:
        .long   0
/* The options trob_declare declared, for the queries of trob.h. */
__trob_options:
        .long   0
__trob_option_count:
        .long   0

        .section .note.GNU-stack, "", @progbits
