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
    uint32_t window = 0;      // largest match distance; 0: the whole input
    uint32_t depth = 32;      // candidates the match finder examines per position
    uint32_t nice_len = 64;   // a match this long is taken at once (at most 273)
    bool optimal = true;      // price-driven parse of whole stretches, else lazy matching
    uint32_t tune_reach = 0;  // re-tune planning (method89_tuning.h): 0 off, else its reach
    // Price (price_shift units) the parse adds to each symbol for its decode time: of two
    // ways of near the same size, the one with fewer symbols decodes faster.
    uint32_t symbol_price = 0;
};

using method89_progress = std::function<void(uint64_t done, uint64_t total)>;

// Codes `size` bytes (at least 1) of `data` into `rc`, which has been started for `l`.
// When `ops` is given it receives every symbol in order.
void method89_parse(const uint8_t* data, uint32_t size, const method89_layout& l,
                    const method89_parse_settings& settings, range_encoder& rc,
                    std::vector<method89_op>* ops, const method89_progress& progress);

// Longest symbol the parser takes: a match or repeat that goes on further is cut here, so that
// the parse never needs more than a bounded stretch of input ahead.
constexpr uint32_t method89_longest_op = 1u << 17;
// Input the parser may read ahead of its position before it asks for more.
constexpr uint32_t method89_lookahead = 2 * method89_longest_op + 8192;

// Input seen by a parse over data that arrives in pieces. `data` is indexed by the position in
// the stream and holds at least the window behind the parse position; positions below `end`
// are there; `final` says `end` is the end of what is to be parsed.
struct method89_input {
    const uint8_t* data = nullptr;
    uint32_t end = 0;
    bool final = false;
    uint32_t call_at = ~0u;  // the refill is also called once the parse reaches this position
};
// Called with the parse position when fewer than method89_lookahead bytes lie ahead of it and
// `final` is clear, or when the parse reaches in.call_at: moves the input on and fills `in`
// again.
using method89_refill = std::function<void(uint32_t pos, method89_input& in)>;

// A parse over input in pieces, or over one segment of it.
struct method89_parse_job {
    method89_input in;
    method89_refill refill;      // needed unless in.final is set from the start
    uint32_t start = 0;          // first position to parse; above 0 the parse starts afresh there
    uint32_t preload = 0;        // positions before `start` the match finder learns first
    uint32_t preload_depth = 0;  // candidates it examines per position there (0: the parse's)
    uint32_t span = 0;           // bytes the match finder's tables are sized for (0: in.end)
    uint64_t progress_base = 0;  // added to positions reported to `progress`
    uint64_t progress_total = 0;
};

// Codes the input of `job` from job.start into `rc` (started for `l`). Past position 0 the model
// state starts fresh (literal state, repeat distances 1 to 4): the symbols in `ops` are then
// right for that state, not for the one the stream reached there (see method89_apply_op).
void method89_parse_stream(method89_parse_job& job, const method89_layout& l,
                           const method89_parse_settings& settings, range_encoder& rc,
                           std::vector<method89_op>* ops, const method89_progress& progress);

// Model state after symbol `op`.
void method89_apply_op(lz_state& st, method89_op op);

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
