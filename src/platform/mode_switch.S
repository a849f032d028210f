# The 64-bit side of the boundary with 32-bit application code. The application reaches
# trob_bridge from the landing pad on the stub page after a far jump from 32-bit code, and
# the bridge goes back by a far jump to the trampoline's RET; the host enters the application
# through trob_launch. Far jumps both ways: on the machines measured they cost half of a far
# call and far return. No 64-bit register value survives 32-bit code: what the bridge needs is
# in memory.
#
# The application may change FS, and with it the C runtime's thread pointer. The bridge compares
# the FS selector and base with the host's (reloading a null selector may clear the base); when
# one differs it keeps the application's FS, gives host code its own, and puts the
# application's back before it returns. Signal handlers are entered through trob_signal_entry,
# which does the same. Host code has no floating-point arithmetic, so the application's SSE and
# x87 control words (rounding, flush to zero) change none of its results; SSE exceptions the
# application unmasked are taken where host code trips over them (the SIGFPE handler gives it
# the host's control word, and the bridge gives the application its own back on return), as
# EFLAGS.AC is (the SIGBUS handler clears it).
#include "platform/segments.h"

#define EFLAGS_AC 0x40000
#define MXCSR_FLAGS 0x3f          /* sticky exception flags: not a setting */
#define SAVED_FS 1                /* bits of app_state_saved */
#define SAVED_MXCSR 2
#define SYS_arch_prctl 158
#define ARCH_SET_FS 0x1002

        .text
        .globl  trob_bridge
        .globl  trob_launch
        .globl  trob_launch_lretq
        .globl  trob_capture_host_state
        .globl  trob_signal_entry
        .globl  trob_host_stack_top
        .globl  trob_service_handler
        .globl  trob_return_far
        .globl  trob_have_fsgsbase
        .globl  trob_host_fs_base
        .globl  trob_host_mxcsr
        .globl  trob_keep_app_mxcsr

# Entered in 64-bit mode with the 32-bit stack: [esp] = return address into api_entry,
# [esp+4] = frame word 0.
trob_bridge:
        movl    %esp, %esp              # the mode switch leaves the upper half undefined
        cld                             # the host's C code relies on DF = 0
        movq    %rsp, app_stack(%rip)
        leaq    4(%rsp), %rdi           # first argument: frame word 0
        movq    trob_host_stack_top(%rip), %rsp
        movl    %fs, %eax
        cmpl    host_fs(%rip), %eax
        jne     2f
        cmpb    $0, trob_have_fsgsbase(%rip)
        je      1f                      # without RDFSBASE the selector is all there is to see
        rdfsbase %rax
        cmpq    trob_host_fs_base(%rip), %rax
        jne     2f
1:      call    *trob_service_handler(%rip)
        cmpb    $0, app_state_saved(%rip)
        jne     4f
5:      movq    app_stack(%rip), %rsp
        # jmp far m16:32 (FF /5 without REX.W): the trampoline's RET in the 32-bit segment
        .byte   0xFF, 0x2D
        .long   trob_return_far - (. + 4)
2:      call    save_app_fs
        jmp     1b
4:      call    restore_app_state
        jmp     5b

# Keeps the application's FS and loads the host's. Preserves %rdi.
save_app_fs:
        movl    %fs, %eax
        movl    %eax, app_fs(%rip)
        cmpb    $0, trob_have_fsgsbase(%rip)
        je      1f
        rdfsbase %rax
        movq    %rax, app_fs_base(%rip)
1:      call    enter_host_fs
        orb     $SAVED_FS, app_state_saved(%rip)
        ret

# Puts back what the bridge kept of the application's state.
restore_app_state:
        testb   $SAVED_MXCSR, app_state_saved(%rip)
        jz      1f
        ldmxcsr app_mxcsr(%rip)
1:      testb   $SAVED_FS, app_state_saved(%rip)
        jz      2f
        movl    app_fs(%rip), %eax
        movl    %eax, %fs
        cmpb    $0, trob_have_fsgsbase(%rip)
        je      2f
        movq    app_fs_base(%rip), %rax
        wrfsbase %rax
2:      movb    $0, app_state_saved(%rip)
        ret

# Loads the host's FS selector and base. Preserves %rdi, %rsi and %rdx.
enter_host_fs:
        movl    host_fs(%rip), %eax
        movl    %eax, %fs
        movq    trob_host_fs_base(%rip), %rax
        cmpb    $0, trob_have_fsgsbase(%rip)
        je      1f
        wrfsbase %rax
        ret
1:      pushq   %rdi
        pushq   %rsi
        pushq   %rdx
        movl    $ARCH_SET_FS, %edi
        movq    %rax, %rsi
        movl    $SYS_arch_prctl, %eax
        syscall
        popq    %rdx
        popq    %rsi
        popq    %rdi
        ret

# trob_signal_entry(int sig, siginfo_t*, void* context): every handler of the host is entered
# here. It clears AC, gives the handler the host's FS when the interrupted code had changed it,
# runs trob_signal_handlers[sig], and puts the interrupted FS back when the handler returns.
trob_signal_entry:
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushfq
        andq    $~EFLAGS_AC, (%rsp)
        popfq
        xorl    %r13d, %r13d            # FS changed
        movl    %fs, %ebx
        xorl    %r12d, %r12d
        cmpl    host_fs(%rip), %ebx
        jne     1f
        cmpb    $0, trob_have_fsgsbase(%rip)
        je      2f
        rdfsbase %r12
        cmpq    trob_host_fs_base(%rip), %r12
        je      2f
1:      cmpb    $0, trob_have_fsgsbase(%rip)
        je      3f
        rdfsbase %r12
3:      movl    $1, %r13d
        call    enter_host_fs
2:      movslq  %edi, %rax
        leaq    trob_signal_handlers(%rip), %rcx
        call    *(%rcx, %rax, 8)
        testl   %r13d, %r13d
        jz      4f
        movl    %ebx, %fs
        cmpb    $0, trob_have_fsgsbase(%rip)
        je      4f
        wrfsbase %r12
4:      popq    %r13
        popq    %r12
        popq    %rbx
        ret

# Records the host's FS selector, which the bridge compares with, and SSE control word.
trob_capture_host_state:
        movl    %fs, %eax
        movl    %eax, host_fs(%rip)
        stmxcsr trob_host_mxcsr(%rip)
        andl    $~MXCSR_FLAGS, trob_host_mxcsr(%rip)
        ret

# trob_keep_app_mxcsr(uint32_t mxcsr): host code took an SSE exception the application had
# unmasked, and runs on with the host's control word; the bridge gives the application `mxcsr`
# back when the service returns.
trob_keep_app_mxcsr:
        movl    %edi, app_mxcsr(%rip)
        orb     $SAVED_MXCSR, app_state_saved(%rip)
        ret

# trob_launch(uint64_t launch_stub, uint64_t launch_block, uint64_t launch_stack_top)
# Loads DS and ES with the flat data selector, pushes the launch block address as the stub's
# stack argument on the launch stack and enters the stub in the 32-bit code segment with a far
# return.
trob_launch:
        movl    $FLAT_DATA_SELECTOR, %eax
        movl    %eax, %ds
        movl    %eax, %es
        movq    %rdx, %rsp
        subq    $8, %rsp
        movl    %esi, 4(%rsp)           # [esp+4]: the launch block
        movl    $0, (%rsp)              # [esp]: the stub never returns
        pushq   $APP_CODE_SELECTOR
        pushq   %rdi
trob_launch_lretq:
        lretq                           # faults here when the system cannot run 32-bit code

        .data
        .balign 8
app_stack:
        .quad   0
trob_host_stack_top:
        .quad   0
trob_service_handler:
        .quad   0
trob_host_fs_base:
        .quad   0
app_fs_base:
        .quad   0
trob_return_far:                        # offset, then the 32-bit user code selector
        .long   0
        .word   APP_CODE_SELECTOR
        .balign 4
host_fs:
        .long   0
app_fs:
        .long   0
trob_host_mxcsr:
        .long   0
app_mxcsr:
        .long   0
trob_have_fsgsbase:                     # RDFSBASE and WRFSBASE may be used
        .byte   0
app_state_saved:                        # SAVED_FS, SAVED_MXCSR
        .byte   0

        .section .note.GNU-stack,"",@progbits
