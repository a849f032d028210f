// The parse that the LZ encoders of methods 0x83 and 0x85 share: literal runs and matches in
// output order, and the state a run-and-match coder carries from one step to the next.
#pragma once

#include <cstdint>
#include <vector>

struct lz_token {
    uint32_t len;   // bytes covered
    uint32_t dist;  // 0: a run of `len` literal bytes; else the match distance
};

// Four recent distances, the first the most recent. Method 0x83 keeps none.
struct lz_reps {
    uint32_t d[4] = {1, 2, 3, 4};
};

// Appends one step to a parse, merging adjacent literal runs.
inline void append_token(std::vector<lz_token>& tokens, uint32_t len, uint32_t dist) {
    if (dist == 0 && !tokens.empty() && tokens.back().dist == 0) {
        tokens.back().len += len;
    } else {
        tokens.push_back({len, dist});
    }
}
