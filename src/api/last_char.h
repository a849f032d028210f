// The last character the print service wrote, and the rule that starts the host's own messages
// on a line of their own.
#pragma once
#include <cstdint>

extern uint8_t last_char;

// Writes a newline when the output so far ends neither in a newline nor before any text.
void last_char_rule();
