// Encoder of packed method 0x89: header, property block and the range-coded LZ stream of
// variants 1, 5 and 9, parsed by price over matches from the whole input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/encoder/method89_parser.h"

struct method89_options {
    int level = 6;             // 1 (fast) .. 9 (thorough)
    int variant = 9;           // 1, 5 or 9
    int lc = 3;                // high bits of the previous byte selecting a literal tree (0..8)
    int lp = 0;                // low position bits selecting a literal tree
    int pb = 2;                // low position bits forming the position state
    int flags = -1;            // variant 9 flags byte; -1 lets the encoder choose
    bool short_form = false;   // no parameter word of its own: it is the first property byte
    int window_exponent = -1;  // full form: -1 the smallest that fits (0 past 8 MiB), 0 none
    // Overrides of the level's parse settings; 0 keeps the level's own.
    uint32_t nice_len = 0;       // 8 .. 273
    uint32_t depth = 0;          // candidates examined per position
    uint32_t window = 0;         // largest match distance; 0: the level's window
    uint32_t threads = 1;        // threads sharing the parse of one stream (0: one per core)
    method89_progress progress;  // optional, called as the input is parsed
};

// Why these options cannot pack `size` bytes, or nullptr when they can.
const char* method89_check_options(const method89_options& opt, size_t size);

// The packed form of `size` bytes: header, property block and coded stream. Empty when
// method89_check_options rejects the options.
std::vector<uint8_t> pack_method89(const uint8_t* data, size_t size, const method89_options& opt);

// The parse settings behind a level (clamped into 1..9), its window among them.
method89_parse_settings method89_level_settings(int level);

// The parse settings of `opt`: its level's, with the overrides it gives.
method89_parse_settings method89_settings(const method89_options& opt);

// Variant 9 flags byte that `opt` asks for or leaves to the encoder (0 for other variants).
uint32_t method89_flags(const method89_options& opt);

// Appends the header and property block of a stream of `size` bytes packed with `opt`.
void write_method89_head(std::vector<uint8_t>& out, uint32_t size, const method89_options& opt);
