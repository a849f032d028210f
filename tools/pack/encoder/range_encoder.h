// Range encoder of method 0x89, the exact mirror of the decoder: a 1 bit takes the lower part
// of the range, probabilities are the chance of a 1 in units of 1/65536, and every modelled
// bit goes through a model record that may clamp the probability and, when its counter runs
// out, re-tunes the record by coding the re-tune decisions in front of the bit.
//
// The coding functions are templates over a bit sink, so that the same symbol code drives the
// real encoder and the event log that the re-tune planner studies (method89_tuning.h).
#pragma once

#include <cstdint>
#include <vector>

#include "packed/method89_model.h"
#include "packed/model_record.h"

// Re-tune decision for one re-tune point of a record: keep the parameters, or set (a, t)
// where t is the rate field (0 stands for rate 16).
constexpr uint8_t retune_keep = 0xFF;
constexpr uint8_t retune_set(uint32_t a, uint32_t t) {
    return static_cast<uint8_t>(a << 4 | t);
}

// Decisions for the successive re-tune points of every record; points past the end of a
// record's list keep.
struct retune_plan {
    std::vector<uint8_t> choices[method89::record_count];
};

struct range_encoder {
    std::vector<uint8_t> out;
    uint64_t low = 0;  // 32 bits plus the carry
    uint32_t range = 0xFFFFFFFFu;
    uint32_t range_mask = 0xFFFFFFFFu;
    // The byte waiting for a possible carry and the run of 0xFF bytes behind it. The decoder
    // starts on four bytes, so the first byte of the classic scheme (always 0) is never held.
    uint8_t cache = 0;
    bool have_cache = false;
    uint64_t pending_ff = 0;

    uint16_t* probs = nullptr;  // the probability table, owned by the caller
    model_record records[method89::record_count];
    const retune_plan* plan = nullptr;  // nullptr: every re-tune keeps
    uint32_t retunes_done[method89::record_count] = {};
};

// Starts an encoder on a table and records set up as for a fresh decode of `variant`.
void range_encoder_start(range_encoder& rc, uint32_t variant, uint32_t flags, uint16_t* probs,
                         const retune_plan* plan);

// Writes the bytes that pin down the final value, all of them: the decoder reads no byte
// beyond them.
void range_encoder_finish(range_encoder& rc);

// Emits the top byte of low, resolving the carry into the bytes held back.
void range_encoder_shift(range_encoder& rc);

inline void range_encoder_normalise(range_encoder& rc) {
    while (rc.range < range_top) {
        rc.range <<= 8;
        range_encoder_shift(rc);
    }
}

// Codes the re-tune decisions of record j in front of its pending bit.
void range_encoder_retune(range_encoder& rc, uint32_t j);

// One modelled bit at table entry e with record j.
inline void code_bit(range_encoder& rc, uint32_t e, uint32_t j, uint32_t bit) {
    model_record& r = rc.records[j];
    uint32_t p = rc.probs[e];
    if (r.counter != 0) {
        if (--r.counter == 0) {
            range_encoder_retune(rc, j);
            r.counter = r.period;
        }
        p = clamp_probability(r, p);
    }
    range_encoder_normalise(rc);
    const uint32_t bound = split_bound(rc.range, rc.range_mask, p);
    if (bit) {
        rc.range = bound;
        p = adapt_one(p, r.rate, r.mask);
    } else {
        rc.low += bound;
        rc.range -= bound;
        p = adapt_zero(p, r.rate, r.mask);
    }
    rc.probs[e] = static_cast<uint16_t>(p);
}

// The low n bits of `bits` as equiprobable bits, most significant first.
inline void code_direct(range_encoder& rc, uint32_t n, uint32_t bits) {
    while (n-- != 0) {
        range_encoder_normalise(rc);
        rc.range >>= 1;
        if (((bits >> n) & 1) == 0) rc.low += rc.range;
    }
}

// Tree code of the low n bits of `bits` (n and the record-advance mask from the control byte),
// most significant first, from `start_node`; node v uses entry start + (v - start_node).
template <class Sink>
inline void code_tree(Sink& sink, uint32_t start, uint8_t control, uint32_t start_node,
                      uint32_t record, uint32_t bits) {
    uint32_t v = start_node;
    for (uint32_t m = control_bits(control); m-- != 0;) {
        const uint32_t bit = (bits >> m) & 1;
        code_bit(sink, start + (v - start_node), record, bit);
        v = 2 * v + bit;
        if (record_advances(m, control)) ++record;
    }
}
