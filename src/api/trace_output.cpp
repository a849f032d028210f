/*
 * Keeps the trace's settings and writes its lines to one stream, a file or standard error. Control
 * runs in stages: trace_configure only records filter and file name, trace_start opens the file
 * and installs the hooks, and after launch watch_service_failures decides whether service calls
 * stay traced. The hooks handle calls that never return: they read the pending call line the
 * service tracer leaves in shared state and complete it with the fatal message or the exit status.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/trace.h"
#include "api/trace_sink.h"
#include "loader/header_events.h"
#include "loader/v01_container.h"
#include "platform/app_memory.h"
#include "platform/app_symbols.h"
#include "platform/fault_details.h"
#include "platform/process_end.h"

bool trace_active = false;
// The line of the running call without its results, valid only while call_pending is set. It is
// stored before the service runs, so a call that ends the process still gets its line.
std::string pending_call;
bool call_pending = false;
// Set while parameters are decoded from a copy of the reader. A fatal message then ends only the
// decoding, and the real service still runs afterwards.
bool decoding_for_trace = false;

namespace {

std::FILE* trace_out = nullptr;   // null: standard error
std::vector<std::string> filter;  // empty: everything
std::string trace_file;           // empty: standard error
bool trace_configured = false;

// Must agree with the group and service names trace_shows compares: an item not listed here is
// taken as the trace file's name.
const char* const filter_names[] = {
    "startup",    "exit", "print",   "options", "files",     "packing", "memory",
    "time",       "keys", "console", "misc",    "getcmdlin", "fopen",   "fclose",
    "freadwrite", "zib",  "alloc",   "ignore",  "sleep",     "inkey",   "nop",
};

bool is_filter_name(const std::string& s) {
    for (const char* n : filter_names)
        if (s == n) return true;
    return false;
}

bool filter_has(const char* name) {
    for (const std::string& f : filter)
        if (f == name) return true;
    return false;
}

std::FILE* out() {
    return trace_out ? trace_out : stderr;
}

void finish_trace() {
    if (call_pending) {
        // Cleared before writing, here and in on_fatal, so a fatal call that then ends the process
        // gets one line, not two.
        call_pending = false;
        char tail[48];
        std::snprintf(tail, sizeof tail, " -> process ends, status %u", ending_status);
        trace_write_line(pending_call + tail);
    }
    std::fflush(out());
}

void on_fatal(const char* message) {
    // Leaves by exception, before anything is reported; trace_service catches it and shows "..."
    // for the undecoded parameters.
    if (decoding_for_trace) throw trace_decode_stopped{};
    std::string text = message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (trace_active) {
        if (call_pending) {
            call_pending = false;
            trace_write_line(pending_call + " -> fatal: " + text);
        } else if (trace_startup_on()) {
            trace_startup("fatal: %s", text.c_str());
        }
    }
    // Independent of trace_active, so a failing service names its call site even in an untraced
    // run, and on standard error even when the trace goes to a file.
    if (last_service_return != 0) {
        std::string site = describe_code_address(call_instruction_before(last_service_return));
        std::fprintf(stderr, "trob: the service call at %s failed: %s\n", site.c_str(),
                     text.c_str());
    }
}

// The meaning of index, value and offset depends on the kind: offset is a section position for a
// byte run but the prefix length for raw code.
void on_header_event(const header_event& e) {
    static const char* const section_names[] = {"code", "data"};
    auto section = [](uint32_t s) { return s < 2 ? section_names[s] : "other"; };
    switch (e.kind) {
        case header_event_kind::short_form:
            trace_startup("header: short form, flags 0x%x (%s)", e.value,
                          bit_names_text(e.value, v01_format::flag_names).c_str());
            break;
        case header_event_kind::long_form:
            trace_startup("header: long form, %u records", e.value);
            break;
        case header_event_kind::no_records:
            trace_startup("header: record count %d", static_cast<int32_t>(e.value));
            break;
        case header_event_kind::reg32_init:
            trace_startup("header: initial %s 0x%x", e.index ? "ECX" : "EAX", e.value);
            break;
        case header_event_kind::record:
            if (e.index == v01_format::rec_flags)
                trace_startup("header: record %u, flags 0x%x (%s)", e.index, e.value,
                              bit_names_text(e.value, v01_format::flag_names).c_str());
            else
                trace_startup("header: record %u, value 0x%x", e.index, e.value);
            break;
        case header_event_kind::section:
            trace_startup("header: section %u, %u sub-records", e.index, e.value);
            break;
        case header_event_kind::section_index:
            trace_startup("header: section index set to %u", e.value);
            break;
        case header_event_kind::entry:
            trace_startup("header: entry 0x%x%s", e.value, e.index ? " (ignored)" : "");
            break;
        case header_event_kind::byte_run:
            trace_startup("header: byte run of %u bytes at %s+0x%x%s", e.value, section(e.index),
                          e.offset, e.filtered ? ", relative-jump filter undone" : "");
            break;
        case header_event_kind::fixup_list:
            trace_startup("header: fixup list in %s, base %s image, %u words", section(e.index),
                          e.value == 0 ? "code" : "data", e.count);
            break;
        case header_event_kind::fixup:
            trace_startup("header: fixup %s+0x%x now 0x%08x", section(e.index), e.offset, e.value);
            break;
        case header_event_kind::raw_code:
            trace_startup("header: raw code of %u bytes after %u prefix bytes%s", e.value, e.offset,
                          e.filtered ? ", relative-jump filter undone" : "");
            break;
    }
}

}  // namespace

bool trace_shows(const traced_service& s) {
    // Group or service name suffices: "files" shows fopen, fclose and freadwrite, "fopen" just
    // that one.
    return filter.empty() || filter_has(s.group) || filter_has(s.name);
}

void trace_write_line(const std::string& line) {
    std::fputs(line.c_str(), out());
    std::fputc('\n', out());
}

void trace_configure(const char* value) {
    std::vector<std::string> items;
    std::string file;
    if (value) {
        std::string v = value;
        // For "files,t.log,zib", p takes 0, 6 and 12: two filters and the file t.log. Empty items
        // are dropped, and a later file name replaces an earlier one.
        for (size_t p = 0;;) {
            size_t q = v.find(',', p);
            std::string item = v.substr(p, q == std::string::npos ? q : q - p);
            if (is_filter_name(item))
                items.push_back(item);
            else if (!item.empty())
                file = item;
            if (q == std::string::npos) break;
            p = q + 1;
        }
    }
    // Replaces earlier settings as a whole, so a plain -trace also clears a previous filter and
    // file.
    filter = items;
    trace_file = file;
    trace_configured = true;
}

void trace_start() {
    if (!trace_configured || trace_active) return;
    if (!trace_file.empty()) {
        trace_out = std::fopen(trace_file.c_str(), "w");
        if (!trace_out) {
            std::fprintf(stderr, "trob: cannot write the trace to %s\n", trace_file.c_str());
            // Returns before any hook is installed or trace_active is set.
            return;
        }
    }
    fatal_observer = on_fatal;
    at_process_end(finish_trace);
    trace_active = true;
    remember_blocks = true;
}

bool trace_startup_on() {
    return trace_active && (filter.empty() || filter_has("startup"));
}

void trace_startup(const char* format, ...) {
    if (!trace_startup_on()) return;
    // Longer text is cut at 1023 characters.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(out(), "startup: %s\n", line);
}

void trace_watch_header(bool on) {
    // The filter is tested at this moment, so tracing must have been started before the call;
    // otherwise the loader gets no observer.
    header_events = on && trace_startup_on() ? on_header_event : nullptr;
}

void watch_service_failures() {
    // Installed even when no trace was started, since on_fatal also reports call sites.
    fatal_observer = on_fatal;
    // A trace of start-up alone leaves the services their untraced path.
    bool services_shown = filter.empty();
    // {"startup"} leaves this false and ends tracing; {"startup", "files"} makes it true.
    for (const std::string& f : filter) services_shown |= f != "startup";
    if (!services_shown) trace_active = remember_blocks = false;
}
