// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the process promptly with the output flushed, the written
// files closed and the terminal restored, and then by the same signal, so that a shell sees the
// usual status. While application code runs that happens at once; while host code runs the signal
// is only recorded and the host ends at the next safe point: the end of the service, or at once
// inside a sleep or a wait for a key. A transfer that blocks (a write to a full pipe) completes
// first, so that no byte is lost or written twice; a second signal while the first is pending
// ends the process at once, with the terminal restored but buffered output dropped. SIGPIPE
// (standard output's reader went away) ends the process the same way at the service's end,
// with the slots flushed.
#pragma once
#include <signal.h>

void install_termination_handlers();

// SIGINT, SIGTERM, SIGHUP and SIGQUIT.
sigset_t termination_signal_set();

// The signal recorded while host code ran, 0 for none.
extern volatile sig_atomic_t pending_signal;
// Ends the process by `sig`, after the output is flushed and the slots are closed.
[[noreturn]] void end_by_signal(int sig);

// A safe point: ends the process by the recorded signal, if one arrived.
inline void honour_pending_signal() {
    if (pending_signal) end_by_signal(pending_signal);
}
