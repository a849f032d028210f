// Every signal handler of the host is entered through one assembler routine, which gives the
// handler the host's thread pointer and clears EFLAGS.AC when the interrupted application code
// had changed them, and puts them back if the handler returns.
#pragma once
#include <signal.h>

using signal_handler = void (*)(int sig, siginfo_t* info, void* context);

// sigaction with SA_SIGINFO | SA_ONSTACK and `extra_flags`, `handler` entered as above.
// Returns false when sigaction fails.
bool install_signal_handler(int sig, signal_handler handler, int extra_flags = 0);

// Records the host's FS selector and base, which the bridge and the signal entry compare with.
// Called once before the launch.
void capture_host_state();
