// Reports of faults raised by application code: the signal, the faulting EIP and its offset in
// the code image, after the output and the written files are put right.
#pragma once
#include <cstdint>

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP on an alternate signal
// stack. `launch_lretq` is the host instruction that enters 32-bit code: a fault there means the
// system cannot run 32-bit code at all.
void install_fault_handlers(uintptr_t launch_lretq);

// The code image, for offsets in the report.
void set_fault_code_range(uint32_t start, uint32_t length);

// Work done before the report line is printed (the newline rule of the print service).
void set_fault_prelude(void (*prelude)());

// Host code runs for a service between these two, and leave_service is called once at the
// launch: a fault outside a service after the launch was caused by application code, even at a
// host address (64-bit code the application jumped to). Inline: they run on every service call.
struct service_flags {
    volatile bool launched;
    volatile bool in_service;
};
extern service_flags service_state;
inline void enter_service() {
    service_state.in_service = true;
}
inline void leave_service() {
    service_state.in_service = false;
    service_state.launched = true;
}

// Where application code was, for reports: " at EIP 0x%08x", with " (code offset 0x%x)" when it
// lies in the code image, or " at RIP 0x%016llx in 64-bit code" for 64-bit code; " by sysenter
// or syscall" when the kernel does not tell (32-bit fast system calls return elsewhere).
struct code_place {
    uint64_t ip;
    bool code32;
    bool known = true;
};
// Ends the process after a report of application code: the prelude, "<what> at <place>\n" on
// standard output, the slots flushed and the terminal restored, status 1.
[[noreturn]] void end_with_application_report(const char* what, code_place where);
