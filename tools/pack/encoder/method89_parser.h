// Price-driven parse of method 0x89: over matches from the whole window it weighs literals,
// matches, repeats, the short repeat and the chains literal + rep0 and match + literal + rep0
// by their prices under the model's current probabilities, and codes the cheapest path of each
// stretch through the range encoder as it goes, so the prices follow the model.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pack/encoder/match_finder.h"
#include "pack/encoder/method89_symbols.h"
#include "pack/encoder/range_encoder.h"

// One coded symbol: code 0 a literal (len 1); code 1..4 repeat distance code - 1, where len 1
// with code 1 is the short repeat; code 5 and up a match at distance code - 4.
struct method89_op {
    uint32_t len;
    uint32_t code;
};
constexpr uint32_t op_literal = 0;
constexpr uint32_t op_repeat0 = 1;
constexpr uint32_t op_match_base = 4;

struct method89_parse_settings {
    match_finder_kind kind = match_finder_kind::binary_tree;
    uint32_t depth = 32;      // candidates the match finder examines per position
    uint32_t nice_len = 64;   // a match this long is taken at once (at most 273)
    bool optimal = true;      // price-driven parse of whole stretches, else lazy matching
    uint32_t tune_reach = 0;  // re-tune planning (method89_tuning.h): 0 off, else its reach
};

using method89_progress = std::function<void(uint64_t done, uint64_t total)>;

// Codes `size` bytes (at least 1) of `data` into `rc`, which has been started for `l`.
// When `ops` is given it receives every symbol in order.
void method89_parse(const uint8_t* data, uint32_t size, const method89_layout& l,
                    const method89_parse_settings& settings, range_encoder& rc,
                    std::vector<method89_op>* ops, const method89_progress& progress);

// Codes one symbol at `pos` and returns the number of bytes it covers.
template <class Sink>
uint32_t code_op(Sink& sink, const method89_layout& l, lz_state& st, const uint8_t* data,
                 uint32_t pos, method89_op op) {
    if (op.code == op_literal) {
        code_literal(sink, l, st, data, pos);
    } else if (op.code > op_match_base) {
        code_match(sink, l, st, pos, op.len, op.code - op_match_base);
    } else if (op.len == 1) {
        code_short_repeat(sink, l, st, pos);
    } else {
        code_repeat(sink, l, st, pos, op.code - op_repeat0, op.len);
    }
    return op.len;
}
