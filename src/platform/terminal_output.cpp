/*
 * The sequence builders only fill the caller's buffer, while the console functions check for a
 * terminal first and then send the result through stdout. The colours last set are kept here, so
 * that clearing can repeat them and the hook at process end knows whether a reset is due.
 */
#include "platform/terminal_output.h"

#include <unistd.h>

#include <cstdio>

#include "platform/process_end.h"

namespace {

bool colour_set = false;
uint8_t current_foreground = 7;
uint8_t current_background = 0;

// SGR colour number offset of a console colour: red, green and blue swap places.
unsigned sgr_rgb(uint8_t c) {
    // Console blue 1 becomes 4 and red 4 becomes 1, while green stays 2; the bright bit is left to
    // the caller.
    return (c & 4 ? 1u : 0u) | (c & 2) | (c & 1 ? 4u : 0u);
}

void write_sequence(const char* s, size_t n) {
    std::fwrite(s, 1, n, stdout);
}

// The terminal's own colours come back when the process ends.
void reset_colours() {
    if (colour_set && console_is_terminal()) std::fputs("\x1b[0m", stdout);
    colour_set = false;
}

}  // namespace

size_t locate_sequence(char* out, uint16_t column, uint16_t row) {
    // Positions count from 0 here but from 1 in the sequence.
    return static_cast<size_t>(
        std::snprintf(out, max_sequence_length, "\x1b[%u;%uH", row + 1u, column + 1u));
}

size_t colour_sequence(char* out, uint8_t foreground, uint8_t background) {
    // Foreground 12, bright red, gives 90 + 1 = 91.
    unsigned fg = (foreground & 8 ? 90u : 30u) + sgr_rgb(foreground);
    unsigned bg = (background & 8 ? 100u : 40u) + sgr_rgb(background);
    return static_cast<size_t>(std::snprintf(out, max_sequence_length, "\x1b[%u;%um", fg, bg));
}

size_t clear_sequence(char* out) {
    size_t n = 0;
    // Colours go first because the erase fills with the background then in force.
    if (colour_set) n = colour_sequence(out, current_foreground, current_background);
    constexpr char erase_home[] = "\x1b[2J\x1b[H";
    for (char c : erase_home)
        if (c) out[n++] = c;
    return n;
}

bool console_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void console_locate(uint16_t column, uint16_t row) {
    if (!console_is_terminal()) return;
    char s[max_sequence_length];
    write_sequence(s, locate_sequence(s, column, row));
}

void console_colour(uint8_t foreground, uint8_t background) {
    if (!console_is_terminal()) return;
    if (!colour_set) {
        static bool registered = false;
        // Registered once, on first use, because the hook table is small.
        if (!registered) at_process_end(reset_colours);
        registered = true;
    }
    colour_set = true;
    current_foreground = foreground & 15;
    current_background = background & 15;
    char s[max_sequence_length];
    write_sequence(s, colour_sequence(s, current_foreground, current_background));
}

void console_clear() {
    if (!console_is_terminal()) return;
    char s[max_sequence_length];
    write_sequence(s, clear_sequence(s));
}
