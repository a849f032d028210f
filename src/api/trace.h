// The service-call tracer: one line per service call (and the steps of start-up) written to
// standard error or a file, asked for with the host option -trace[=...] or TROB_TRACE. While
// it is off the dispatcher pays one test of `trace_active` per call.
#pragma once
#include <cstdint>

#include "api/api_reader.h"

extern bool trace_active;

// Takes "-trace" (null value) or the text after "-trace=": comma-separated filter names
// (service groups, services, "startup") and at most one other item, the file the trace goes
// to (standard error without one). The last setting wins; nothing is opened yet.
void trace_configure(const char* value);
// Starts the trace configured, if any, once the host options are read: opens its file. When
// the file cannot be opened, tracing stays off, with a message on standard error.
void trace_start();

// True when start-up steps are traced.
bool trace_startup_on();
// One line of start-up ("startup: " is put in front), printf-style.
void trace_startup(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Watch the header loader (records, sections, byte runs, fixups, entry) while it runs.
void trace_watch_header(bool on);

// After launch: fatal messages of services name their call site on standard error (and in
// the trace, after the call that caused them). A trace of start-up alone ends here.
void watch_service_failures();

// Runs the service of function code `code` and writes its line.
void trace_service(api_reader& r, int32_t code, bool in_batch);
