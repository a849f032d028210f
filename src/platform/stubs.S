# The stub page's code, copied onto the page below 4 GiB before the launch: api_entry, the exit
# stub and launch_stub in 32-bit code, the trampoline into the 64-bit code segment and the
# landing pad that jumps to the bridge. Offsets are fixed by platform/segments.h; the only field
# filled in after the copy is the trampoline's target, the landing pad's address on the page.
#include "platform/segments.h"

        .section .data.rel.ro.trob_stubs, "aw"
        .globl  trob_stub_template
trob_stub_template:
        .code32
        .org    STUB_API_ENTRY
api_entry:
        pushal
        call    trampoline
        popal
        ret

        .org    STUB_EXIT_STUB
exit_stub:
        xorl    %edi, %edi
        call    api_entry
        .byte   0x40                    # the parameter stream: func4, exit code 0
        .byte   0x90, 0x90, 0x90

        .org    STUB_LAUNCH_STUB
launch_stub:
        movl    4(%esp), %esi           # the launch block
        movl    0x14(%esi), %eax        # stack top
        leal    -4(%eax), %esp          # the word holding the entry address
        movl    4(%esi), %eax
        movl    8(%esi), %ecx
        movl    0xc(%esi), %edx
        movl    0x10(%esi), %ebx
        movl    0x18(%esi), %ebp
        movl    0x20(%esi), %edi
        ret                             # to the entry point

        .org    STUB_TRAMPOLINE
trampoline:
        ljmp    $HOST_CODE_SELECTOR, $0 # offset filled in: the landing pad
        .org    STUB_TRAMPOLINE_RET
        ret

        .org    STUB_LANDING
        .code64
        jmp     *bridge_address(%rip)
        .balign 8                       # an aligned load, even with EFLAGS.AC set
bridge_address:
        .quad   trob_bridge
        .org    STUB_TEMPLATE_SIZE

        .section .note.GNU-stack,"",@progbits
