# The 64-bit side of the boundary with 32-bit application code. The application reaches
# trob_bridge from the landing pad on the stub page after a far jump from 32-bit code, and
# the bridge goes back by a far jump to the trampoline's RET; the host enters the application
# through trob_launch. Far jumps both ways: on the machines measured they cost half of a far
# call and far return. Nothing else in the host knows about segments. No 64-bit register
# value survives 32-bit code: what the bridge needs is in memory.

        .text
        .globl  trob_bridge
        .globl  trob_launch
        .globl  trob_launch_far_jump
        .globl  trob_host_stack_top
        .globl  trob_service_handler
        .globl  trob_return_far

# Entered in 64-bit mode with the 32-bit stack: [esp] = return address into api_entry,
# [esp+4] = frame word 0.
trob_bridge:
        movl    %esp, %esp              # the mode switch leaves the upper half undefined
        cld                             # the host's C code relies on DF = 0
        movq    %rsp, app_stack(%rip)
        leaq    4(%rsp), %rdi           # first argument: frame word 0
        movq    trob_host_stack_top(%rip), %rsp
        call    *trob_service_handler(%rip)
        movq    app_stack(%rip), %rsp
        # jmp far m16:32 (FF /5 without REX.W): the trampoline's RET in the 32-bit segment
        .byte   0xFF, 0x2D
        .long   trob_return_far - (. + 4)

# trob_launch(uint64_t launch_stub, uint64_t launch_block, uint64_t launch_stack_top)
# Loads DS and ES with the flat data selector, pushes the launch block address as the stub's
# stack argument on the launch stack and far-jumps to the stub in the 32-bit code segment.
trob_launch:
        movl    $0x2b, %eax
        movl    %eax, %ds
        movl    %eax, %es
        movq    %rdx, %rsp
        subq    $8, %rsp
        movl    %esi, 4(%rsp)           # [esp+4]: the launch block
        movl    $0, (%rsp)              # [esp]: the stub never returns
        pushq   $0x23                   # 32-bit user code segment
        pushq   %rdi
trob_launch_far_jump:
        lretq                           # faults here when the system cannot run 32-bit code

        .data
        .balign 8
app_stack:
        .quad   0
trob_host_stack_top:
        .quad   0
trob_service_handler:
        .quad   0
trob_return_far:                        # offset, then selector 0x23 (32-bit user code)
        .long   0
        .word   0x23

        .section .note.GNU-stack,"",@progbits
