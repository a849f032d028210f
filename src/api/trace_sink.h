// Inside the tracer: where the lines go, which services are shown, and the call whose line
// is pending while its service runs (written by the fatal and exit hooks if it never returns).
#pragma once
#include <cstdint>
#include <string>

// Service groups and services by name, for the filter.
struct traced_service {
    const char* group;
    const char* name;
};
bool trace_shows(const traced_service& s);

void trace_write_line(const std::string& line);

// The line of the call in progress: written with its results when it returns, or by the
// hooks with the way the process ended.
extern std::string pending_call;
extern bool call_pending;

// Set while the tracer decodes parameters for its line on a copy of the reader: a fatal
// condition there throws trace_decode_stopped instead of ending the process.
extern bool decoding_for_trace;
struct trace_decode_stopped {};
