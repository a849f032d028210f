// Reports of faults raised by application code: the signal, the faulting EIP and its offset in
// the code image, after the output and the written files are put right.
#pragma once
#include <cstdint>

// Installs handlers for SIGSEGV, SIGBUS, SIGILL and SIGFPE on an alternate signal stack.
// `launch_far_jump` is the host instruction that enters 32-bit code: a fault there means the
// system cannot run 32-bit code at all.
void install_fault_handlers(uintptr_t launch_far_jump);

// The code image, for offsets in the report.
void set_fault_code_range(uint32_t start, uint32_t length);

// Work done before the report line is printed (the newline rule of the print service).
void set_fault_prelude(void (*prelude)());
