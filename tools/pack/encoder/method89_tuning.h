// Re-tune planner of method 0x89. Once a stretch of the stream is parsed, the bits each model
// record will code are known, and so are the points where the decoder re-tunes the record. For
// every such point the planner picks the precision and rate that code the record's bits up to
// its next re-tune most cheaply (or keeps the current ones), by simulating the record's
// probabilities.
//
// The planner takes the symbols in pieces. A point is decided once the record's bits up to its
// next point are in; `retune_planner_settle` decides the points still open on the bits seen so
// far, so that the stream can be coded up to there and its symbols dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/encoder/method89_parser.h"
#include "pack/encoder/method89_symbols.h"
#include "pack/encoder/range_encoder.h"

struct method89_tuning {
    // Parameter pairs tried around the current ones at each re-tune point: the current
    // pair's neighbours at this distance in precision and rate (1 or 2).
    uint32_t reach = 1;
};

struct retune_planner {
    method89_layout layout;
    method89_tuning tuning;
    retune_plan plan;
    std::vector<uint16_t> table;  // the probabilities as the planned stream leaves them
    std::vector<uint32_t> stamp, dense;
    uint32_t epoch = 0;
    lz_state st;  // model state after the symbols fed so far
    uint32_t pos = 0;
    struct record {
        bool tuned = false;
        uint32_t period = 0;
        uint32_t a = 0, b = 0;       // precision and rate in force
        uint64_t periods = 0;        // re-tune points reached
        bool decided = false;        // the current point has its decision
        std::vector<uint32_t> bits;  // bits since the current point not yet simulated
        uint32_t seen = 0;           // bits since the current point
    } records[method89::record_count];
};

// Starts a planner for a stream coded with layout `l`.
void retune_planner_start(retune_planner& p, const method89_layout& l,
                          const method89_tuning& tuning);

// Feeds the symbols `ops` that code the stream from p.pos on; `data` is indexed by the stream
// position and holds the window behind each symbol.
void retune_planner_feed(retune_planner& p, const uint8_t* data, const method89_op* ops,
                         size_t count);

// Decides every re-tune point reached but not yet decided, on the bits fed so far.
void retune_planner_settle(retune_planner& p);

// Plans the re-tunes of the stream that codes `ops` over `data` with layout `l`. Variant 1 has
// no re-tunes and gets an empty plan.
retune_plan method89_plan_retunes(const uint8_t* data, uint32_t size, const method89_layout& l,
                                  const std::vector<method89_op>& ops,
                                  const method89_tuning& tuning);
