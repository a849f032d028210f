// The process-wide state the host's layers share: the host's flags, the application's
// arguments, the exit newline flag, the last character printed and the print service's
// character mode. Defined here so that no layer reaches into start-up for them.
#pragma once
#include <cstdint>

#include "state/bit_names.h"

// host_flags
constexpr uint32_t noadc_flag = 2;  // files opened for reading are not unpacked
constexpr uint32_t usage_flag = 4;  // "-usage" was given
constexpr bit_name host_flag_names[] = {{noadc_flag, "noadc"}, {usage_flag, "usage"}};

extern uint32_t host_flags;
extern int32_t app_argc;  // the application's name and its arguments
extern char** app_argv;   // the application's name; its arguments follow

// Cleared by a header flag; while set, exiting applies the newline rule first.
extern uint8_t exit_newline;

// The last character the print service wrote (0 before any text).
extern uint8_t last_char;

// Character mode of the print service: packed eighth bits and hexadecimal digit values.
extern uint8_t char_mode;
extern uint8_t high_bits;

// Every value above back to what the process starts with (no arguments). Tests and fuzz
// targets call it before each case.
void reset_host_state();

// Writes a newline when the output so far ends neither in a newline nor before any text, so
// that the host's own messages start on a line of their own.
void last_char_rule();
