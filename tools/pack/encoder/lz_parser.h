// Parsers that turn an input into literal runs and matches for the LZ methods, priced by a
// method model (method83_model, method85_model): greedy and lazy over hash chains for the fast
// levels, a price-driven optimal parse over binary trees for the thorough ones.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pack/encoder/lz_tokens.h"
#include "pack/encoder/match_finder.h"

// Reports progress as bytes parsed of the total.
using pack_progress = std::function<void(uint64_t done, uint64_t total)>;

struct lz_level {
    match_finder_kind kind;
    uint32_t depth;      // candidates examined per position
    uint32_t nice_len;   // a match this long is taken at once
    uint32_t hash_bits;  // size of the match finder's hash table
    uint32_t lazy;       // positions looked ahead before taking a match (lazy parse)
    bool optimal;        // price-driven parse over whole stretches instead of lazy matching
};

// Parameters of levels 1 to 9 (clamped into range).
lz_level lz_level_params(int level);

// Parses `size` bytes (at least 1) into `tokens`, which start with a literal run and cover the
// input exactly. Model is method83_model or method85_model.
template <class Model>
void lz_parse(const uint8_t* data, uint32_t size, const lz_level& level,
              std::vector<lz_token>& tokens, const pack_progress& progress);
