/*
 * Both fatal routines inform the observer, print the message and hand over to end_process, which
 * records the status and then either throws or runs the registered hooks and exits.
 */
#include "platform/process_end.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

bool exits_throw = false;
void (*fatal_observer)(const char* message) = nullptr;
uint32_t ending_status = 0;

namespace {
constexpr int max_end_hooks = 8;
void (*end_hooks[max_end_hooks])();
int end_hook_count = 0;
}  // namespace

void at_process_end(void (*fn)()) {
    if (end_hook_count < max_end_hooks) end_hooks[end_hook_count++] = fn;
}

void finish_process_io() {
    // The count drops before a hook is called, so a nested call from inside that hook goes on with
    // the remaining ones instead of repeating it.
    std::fflush(stdout);
    while (end_hook_count > 0) end_hooks[--end_hook_count]();
    std::fflush(stdout);
}

void end_process(uint32_t status) {
    ending_status = status;
    if (exits_throw) {
        std::fflush(stdout);
        throw process_exit{static_cast<int>(status)};
    }
    finish_process_io();
    // The status is passed whole; the kernel keeps its low 8 bits as every exit does.
    std::exit(static_cast<int>(status));
}

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (fatal_observer) {
        char message[512];
        // Formatting uses up an argument list, so the observer's text, cut at 511 characters,
        // takes a copy.
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(message, sizeof message, format, copy);
        va_end(copy);
        fatal_observer(message);
    }
    std::vprintf(format, args);
    va_end(args);
    end_process(1);
}

void fatal_line(const char* text) {
    if (fatal_observer) fatal_observer(text);
    std::puts(text);
    end_process(1);
}
