// SIGINT, SIGTERM and SIGHUP end the process promptly with the output flushed, the written files
// closed and the terminal restored, and then by the same signal, so that a shell sees the usual
// status. While application code runs that happens at once; while host code runs the signal is
// only recorded and the host ends at the next safe point.
#pragma once

void install_termination_handlers();

// A safe point: ends the process by the recorded signal, if one arrived.
void honour_pending_signal();
