// Method 0x85: literal and match run counts as unary bits in reserved bit bytes, each match a tag
// with a distance code (four recent distances, a delta from the most recent one, or a new
// distance) and offset varints for the larger codes, deltas and lengths.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/encoder/lz_tokens.h"
#include "pack/encoder/packed_writer.h"

// A distance as method 0x85 codes it: code 0 to 3 a recent distance, 4 and 5 the most recent
// one plus or minus (delta + 1), 6 and up the distance code - 5.
struct method85_code {
    uint32_t code;
    uint32_t delta;
    uint32_t bits;  // tag, code extension and delta
};

// The cheapest code for `dist` given the recent distances.
inline method85_code choose_method85_code(const lz_reps& reps, uint32_t dist) {
    for (uint32_t k = 0; k < 4; ++k) {
        if (reps.d[k] == dist) return {k, 0, 8};
    }
    const uint32_t code = dist + 5;
    method85_code best{code, 0,
                       8 + (code >= 8 ? 8 * (uint32_t)offset_varint_size(code / 8 - 1) : 0)};
    const uint32_t rep0 = reps.d[0];
    const uint32_t delta = dist > rep0 ? dist - rep0 - 1 : rep0 - dist - 1;
    const uint32_t bits = 8 + 8 * static_cast<uint32_t>(offset_varint_size(delta));
    if (bits < best.bits) best = {dist > rep0 ? 4u : 5u, delta, bits};
    return best;
}

// Recent distances after a match coded with `code` at distance `dist`.
inline void update_method85_reps(lz_reps& reps, uint32_t code, uint32_t dist) {
    if (code == 0) return;
    uint32_t from = code <= 3 ? code : 3;
    for (uint32_t k = from; k > 0; --k) reps.d[k] = reps.d[k - 1];
    reps.d[0] = dist;
}

struct method85_model {
    // Decode time of one match beyond its copy, priced as bits of output: over three bytes.
    // Every match is a tag and a step of the decoder's parse, the part that bounds its speed,
    // so a byte saved is worth less than a match saved.
    static constexpr uint32_t decode_step_bits = 26;
    static constexpr uint32_t mid_reach_bits = 16, far_reach_bits = 32;
    static constexpr bool uses_reps = true;

    // Bits of a run count: unary up to 16, else 16 zero bits and a varint of count - 17.
    static uint32_t run_bits(uint32_t count) {
        if (count <= 16) return count;
        return 16 + 8 * static_cast<uint32_t>(varint_size(count - 17));
    }

    static uint32_t literal_run_bits(uint32_t count) { return run_bits(count); }
    static uint32_t match_run_bits(uint32_t count) { return run_bits(count); }

    static uint32_t literal_price(uint32_t run) { return 8 + run_bits(run + 1) - run_bits(run); }
    static uint32_t match_count_price(uint32_t run) { return run_bits(run + 1) - run_bits(run); }

    static uint32_t match_price(const lz_reps& reps, uint32_t len, uint32_t dist) {
        uint32_t bits = choose_method85_code(reps, dist).bits;
        if (len > 16) bits += 8 * static_cast<uint32_t>(offset_varint_size(len - 17));
        return bits;
    }

    static void update_reps(lz_reps& reps, uint32_t dist) {
        update_method85_reps(reps, choose_method85_code(reps, dist).code, dist);
    }
};

// Appends the body of `tokens` over `data`: tokens start with a literal run, cover the data
// exactly, and every match has a length of at least 2.
void write_method85_body(const uint8_t* data, const std::vector<lz_token>& tokens,
                         std::vector<uint8_t>& out);
