#include "platform/fault_report.h"

#include <signal.h>
#include <ucontext.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "platform/fault_details.h"
#include "platform/process_end.h"

namespace {

constexpr uint16_t app_code_segment = 0x23;
constexpr size_t signal_stack_size = 1u << 16;

uintptr_t far_jump_rip = 0;
uint32_t code_start = 0;
uint32_t code_length = 0;
void (*fault_prelude)() = nullptr;
alignas(16) uint8_t signal_stack[signal_stack_size];

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (invalid memory access)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGILL: return "SIGILL (invalid instruction)";
        case SIGFPE: return "SIGFPE (arithmetic error)";
        default: return "signal";
    }
}

void on_fault(int sig, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    uint64_t rip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    uint16_t cs = static_cast<uint16_t>(uc->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF);
    if (cs == app_code_segment) {
        uint32_t eip = static_cast<uint32_t>(rip);
        if (fault_prelude) fault_prelude();
        if (eip - code_start < code_length)
            std::printf("Application fault: %s at EIP 0x%08x (code offset 0x%x)\n",
                        signal_name(sig), eip, eip - code_start);
        else
            std::printf("Application fault: %s at EIP 0x%08x\n", signal_name(sig), eip);
        std::fflush(stdout);
        write_fault_details(sig, info, uc);
        end_process(1);
    }
    if (rip == far_jump_rip) {
        std::puts("trob: this system cannot run 32-bit application code");
        end_process(1);
    }
    // A fault in the host itself: the default action takes it when the instruction runs again.
    signal(sig, SIG_DFL);
}

}  // namespace

void install_fault_handlers(uintptr_t launch_far_jump) {
    far_jump_rip = launch_far_jump;
    stack_t ss{};
    ss.ss_sp = signal_stack;
    ss.ss_size = sizeof signal_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &sa, nullptr);
}

void set_fault_code_range(uint32_t start, uint32_t length) {
    code_start = start;
    code_length = length;
}

void set_fault_prelude(void (*prelude)()) { fault_prelude = prelude; }
