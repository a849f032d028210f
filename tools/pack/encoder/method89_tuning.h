// Re-tune planner of method 0x89. Once a stream is parsed, the bits each model record will
// code are known, and so are the points where the decoder re-tunes the record. For every such
// point the planner picks the precision and rate that code the record's bits up to its next
// re-tune most cheaply (or keeps the current ones), by simulating the record's probabilities.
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

// Plans the re-tunes of the stream that codes `ops` over `data` with layout `l`. Variant 1 has
// no re-tunes and gets an empty plan.
retune_plan method89_plan_retunes(const uint8_t* data, uint32_t size, const method89_layout& l,
                                  const std::vector<method89_op>& ops,
                                  const method89_tuning& tuning);
