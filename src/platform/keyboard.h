// Keys from standard input. On a terminal the first poll switches it to non-canonical mode
// without echo (Ctrl-C still interrupts) until the process ends; from a pipe or a file its bytes
// are the keys.
#pragma once

// The next waiting byte of standard input, or -1 when none is waiting; -2 at the end of input.
int poll_key_byte();

// True while more bytes are waiting right now (used to discard the rest of a key sequence).
bool key_byte_waiting();

// Puts back what the first poll changed (canonical mode, echo, VMIN and VTIME), leaving the
// terminal's other settings as they are now; harmless when nothing was changed.
// Async-signal-safe.
void restore_terminal();
