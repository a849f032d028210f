#include "platform/fault_report.h"

#include <signal.h>
#include <ucontext.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "platform/fault_details.h"
#include "platform/keyboard.h"
#include "platform/large_static.h"
#include "platform/process_end.h"
#include "platform/segments.h"
#include "platform/signal_entry.h"

extern "C" {
extern uint32_t trob_host_mxcsr;  // without its sticky flags
void trob_keep_app_mxcsr(uint32_t mxcsr);
}

namespace {

constexpr size_t signal_stack_size = 1u << 16;
constexpr uint64_t low_4gib = 1ull << 32;
constexpr greg_t eflags_ac = 0x40000;
constexpr uint32_t mxcsr_flags = 0x3f;  // the SSE control word's sticky exception flags

uintptr_t lretq_rip = 0;
uint32_t code_start = 0;
uint32_t code_length = 0;
void (*fault_prelude)() = nullptr;
TROB_LARGE_STATIC alignas(16) uint8_t signal_stack[signal_stack_size];

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV (invalid memory access)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGILL:
            return "SIGILL (invalid instruction)";
        case SIGFPE:
            return "SIGFPE (arithmetic error)";
        case SIGTRAP:
            return "SIGTRAP (breakpoint or single step)";
        default:
            return "signal";
    }
}

// The report line of a fault in application code.
[[noreturn]] void write_fault_report(int sig, code_place where) {
    char what[64];
    std::snprintf(what, sizeof what, "Application fault: %s", signal_name(sig));
    end_with_application_report(what, where);
}

void on_fault(int sig, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    note_fault_context(sig, info, uc);
    uint64_t rip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    uint16_t cs = static_cast<uint16_t>(uc->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF);
    if (cs == APP_CODE_SELECTOR) write_fault_report(sig, {rip & 0xFFFFFFFFu, true});
    // The application set EFLAGS.AC and host code made an unaligned access: the host runs
    // without alignment checks, so the instruction runs again with AC clear.
    if (sig == SIGBUS && service_state.in_service && (uc->uc_mcontext.gregs[REG_EFL] & eflags_ac)) {
        uc->uc_mcontext.gregs[REG_EFL] &= ~eflags_ac;
        return;
    }
    // The application unmasked SSE exceptions and host code raised one: the instruction runs
    // again with the host's control word, and the bridge gives the application its own back
    // when the service returns.
    if (sig == SIGFPE && service_state.in_service && uc->uc_mcontext.fpregs &&
        (uc->uc_mcontext.fpregs->mxcsr & ~mxcsr_flags) != trob_host_mxcsr) {
        trob_keep_app_mxcsr(uc->uc_mcontext.fpregs->mxcsr);
        uc->uc_mcontext.fpregs->mxcsr = trob_host_mxcsr;
        return;
    }
    if (rip == lretq_rip) {
        std::puts("trob: this system cannot run 32-bit application code");
        end_process(1);
    }
    // 64-bit code below 4 GiB is the application's; so is any code that runs after the launch
    // outside a service, which the application reached by a far jump into the 64-bit segment.
    if (rip < low_4gib || (service_state.launched && !service_state.in_service))
        write_fault_report(sig, {rip, false});
    // A fault in the host itself: the default action takes it when the instruction runs again.
    restore_terminal();
    signal(sig, SIG_DFL);
}

}  // namespace

service_flags service_state;

void end_with_application_report(const char* what, code_place where) {
    if (fault_prelude) fault_prelude();
    uint32_t eip = static_cast<uint32_t>(where.ip);
    if (!where.known)
        std::printf("%s by sysenter or syscall\n", what);
    else if (!where.code32)
        std::printf("%s at RIP 0x%016llx in 64-bit code\n", what,
                    static_cast<unsigned long long>(where.ip));
    else if (eip - code_start < code_length)
        std::printf("%s at EIP 0x%08x (code offset 0x%x)\n", what, eip, eip - code_start);
    else
        std::printf("%s at EIP 0x%08x\n", what, eip);
    write_noted_fault_details();
    end_process(1);
}

void install_fault_handlers(uintptr_t launch_lretq) {
    lretq_rip = launch_lretq;
    stack_t ss{};
    ss.ss_sp = signal_stack;
    ss.ss_size = sizeof signal_stack;
    sigaltstack(&ss, nullptr);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP})
        install_signal_handler(sig, on_fault);
}

void set_fault_code_range(uint32_t start, uint32_t length) {
    code_start = start;
    code_length = length;
}

void set_fault_prelude(void (*prelude)()) {
    fault_prelude = prelude;
}
