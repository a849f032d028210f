// Every way the host ends the process goes through here, so that buffered output, files written
// through slots and the terminal are put right whatever the reason for ending.
#pragma once
#include <cstdint>

// Thrown instead of exiting while `exits_throw` is set (unit tests and fuzzing builds), so that a
// fatal condition becomes a recoverable failure without changing any other code path.
struct process_exit {
    int status;
};
extern bool exits_throw;

// Registers work to do before the process ends (flushing slots, restoring the terminal). Run in
// reverse order of registration; each runs at most once.
void at_process_end(void (*fn)());

// Runs the registered work and flushes standard output; safe to call more than once.
void finish_process_io();

[[noreturn]] void end_process(uint32_t status);

// Told the text of every fatal message before it is written (the call site on standard error,
// the trace); null when nobody listens.
extern void (*fatal_observer)(const char* message);

// The status the process is ending with, for the work registered above (0 until then).
extern uint32_t ending_status;

// A fatal condition: the message goes to standard output as given (printf format carrying its own
// newline), then the process ends with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for a fixed text written like puts: the newline is added.
[[noreturn]] void fatal_line(const char* text);
