// Console control on a terminal: cursor placement, colours and clearing as ECMA-48 control
// sequences written to the buffered standard output, where the print service writes too.
#pragma once
#include <cstddef>
#include <cstdint>

// Room for the longest sequence below.
constexpr size_t max_sequence_length = 32;

// The sequences, written into `out` (max_sequence_length bytes); each returns its length.
// Console colours: bit 0 blue, bit 1 green, bit 2 red, bit 3 bright.
size_t locate_sequence(char* out, uint16_t column, uint16_t row);
size_t colour_sequence(char* out, uint8_t foreground, uint8_t background);
size_t clear_sequence(char* out);

// True when standard output is a terminal; console operations write nothing otherwise.
bool console_is_terminal();

// The operations on standard output; no effect unless it is a terminal. The caller flushes.
void console_locate(uint16_t column, uint16_t row);
// Sets the colour of text written from now on and remembers it for clearing.
void console_colour(uint8_t foreground, uint8_t background);
// Paints the whole screen in the current colours and puts the cursor top left.
void console_clear();
