// The details of an application fault, written to standard error after the report line:
// registers, the faulting data address, where EIP lies, the last service call, stack words and
// the code bytes around EIP.
#pragma once
#include <signal.h>
#include <ucontext.h>

#include <cstdint>

// The return address of the latest service call (set on every entry into the dispatcher).
extern uint32_t last_service_return;

// The signal and machine state of the fault being reported, kept for the report.
void note_fault_context(int sig, const siginfo_t* info, const ucontext_t* context);

// Writes the details of the noted fault, if any, after standard output is flushed.
void write_noted_fault_details();
