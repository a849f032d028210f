// The model of method 0x89: variants, property block, probability table layout, starting
// values of the records and the table, context slots, states and the length and distance
// codes. The decoder and the encoder both take these facts from here.
#pragma once

#include <cstdint>

#include "packed/model_record.h"

namespace method89 {

// ---- Variants -------------------------------------------------------------------------------
// Variant 1: fixed records, decision value F = 1, coarse range mask, 4 aligned distance bits,
// length escape by direct bits, no marker bit. Variants 5 and 9: re-tuned records, F = 0,
// full range mask, 6 aligned bits, escape tree for k <= 5, marker bit before a rep3 repeat.

constexpr bool valid_variant(uint32_t v) {
    return v == 1 || v == 5 || v == 9;
}
constexpr bool adaptive(uint32_t v) {
    return v != 1;
}
// The branch decisions (is-match, is-repeat, repeat choices, length choices) compare with F.
constexpr uint32_t decision_f(uint32_t v) {
    return adaptive(v) ? 0 : 1;
}
constexpr uint32_t range_mask(uint32_t v) {
    return adaptive(v) ? 0xFFFFFFFFu : 0xFFFFF800u;
}
constexpr uint32_t aligned_bits(uint32_t v) {
    return adaptive(v) ? 6 : 4;
}

// ---- Property block -------------------------------------------------------------------------
// First byte: bits 0-3 the variant; bits 4-7 0 (a property byte follows) or a built-in index.
// Variant 9 then has a flags byte. The coded stream follows.

// Built-in property byte for a non-zero index, or -1 when the index is out of range.
constexpr int builtin_property(uint32_t variant, uint32_t index) {
    if (variant == 1) return index == 1 ? 0x5D : index == 2 ? 0x00 : -1;
    return index == 1 ? 0x00 : -1;
}

struct property_digits {
    uint32_t lc;  // high bits of the previous byte selecting a literal tree (0..8)
    uint32_t lp;  // low bits of the position selecting a literal tree
    uint32_t pb;  // low bits of the position forming the position state
};

// q gives (q % 45) % 9, (q % 45) / 9 and q / 45; the middle and top digit are lp, pb in
// variant 1 and pb, lp in variants 5 and 9.
constexpr property_digits split_property(uint32_t variant, uint32_t q) {
    uint32_t low = (q % 45) % 9, mid = (q % 45) / 9, top = q / 45;
    if (variant == 1) return {low, mid, top};
    return {low, top, mid};
}

// Flags byte bits (variant 9; variant 5 behaves as if flag_fast_gate were set).
constexpr uint32_t flag_literal_split = 0x03;  // literal records: 1, 2, 4 or 8 per byte
constexpr uint32_t flag_slot1 = 0x04;          // slot 1 uses record 9 instead of 8
constexpr uint32_t flag_slot5 = 0x08;          // slot 5 uses record 13 instead of 12
constexpr uint32_t flag_slot9 = 0x10;          // slot 9 uses record 17 instead of 16
constexpr uint32_t flag_slot11 = 0x20;         // slot 11 uses record 19 instead of 18
constexpr uint32_t flag_fast_gate = 0x40;      // record 3 gets (0, 1), entry 2063 0xFFFF

// Flags as the model sees them: variant 5 has none but a set flag_fast_gate.
constexpr uint32_t effective_flags(uint32_t variant, uint32_t flags) {
    return variant == 9 ? flags : variant == 5 ? flag_fast_gate : 0;
}

// Literal control byte: 0x78 (one record for all 8 bits) unless the flags split it.
constexpr uint8_t literal_control(uint32_t variant, uint32_t flags) {
    if (variant != 9) return 0x78;
    return static_cast<uint8_t>(((7u >> (flags & flag_literal_split)) << 4) + 8);
}

// ---- Probability table layout ---------------------------------------------------------------
// ps position state, s state (0..11), w 0 for match lengths and 1 for repeat lengths, ls the
// length state (0..3), K the literal context, v a tree node (1 .. 2^n - 1).

constexpr uint32_t is_match(uint32_t ps, uint32_t s) {
    return 56 * ps + 2 * s;
}
constexpr uint32_t long_repeat(uint32_t ps, uint32_t s) {
    return 56 * ps + 2 * s + 1;
}
constexpr uint32_t low_length(uint32_t ps, uint32_t w) {
    return 56 * ps + 24 + 8 * w;
}
constexpr uint32_t mid_length(uint32_t ps, uint32_t w) {
    return 56 * ps + 40 + 8 * w;
}
constexpr uint32_t is_repeat(uint32_t s) {
    return 896 + 4 * s;
}
constexpr uint32_t repeat0_choice(uint32_t s) {
    return 897 + 4 * s;
}
constexpr uint32_t repeat1_choice(uint32_t s) {
    return 898 + 4 * s;
}
constexpr uint32_t repeat2_choice(uint32_t s) {
    return 899 + 4 * s;
}
constexpr uint32_t length_choice(uint32_t w) {
    return 944 + 2 * w;
}
constexpr uint32_t length_choice2(uint32_t w) {
    return 945 + 2 * w;
}
constexpr uint32_t high_length(uint32_t w) {
    return 948 + 256 * w;
}
constexpr uint32_t distance_slot_tree(uint32_t ls) {
    return 1460 + 64 * ls;
}
constexpr uint32_t aligned_tree = 1716;
// Low distance bits of slots 4..13: nb = 1..5, odd = slot & 1.
constexpr uint32_t low_distance_tree(uint32_t nb, uint32_t odd) {
    return 1778 + (1u << nb) + 62 * odd;
}
// Length escape tree for k = 1..5 (variants 5 and 9).
constexpr uint32_t escape_tree(uint32_t k) {
    return 1902 + (1u << k);
}
constexpr uint32_t marker_entry = 1966;
// Re-tune entries: the keep pair of record j, the precision and rate trees, the gate.
constexpr uint32_t keep_entry(uint32_t j, uint32_t keep) {
    return 1967 + 2 * j + keep;
}
constexpr uint32_t precision_tree = 2031;  // start node 1, 4 bits: entries 2031..2045
constexpr uint32_t rate_tree = 2047;       // start node 1, 4 bits: entries 2047..2061
constexpr uint32_t gate_entry = 2063;      // start node 0, 1 bit
constexpr uint32_t literal_base = 2064;
constexpr uint32_t literal_tree(uint32_t k) {
    return literal_base + 256 * k;
}
// Matched-literal bits of context K; node v and match bit mbit use entry + 2 (v - 1) + mbit.
constexpr uint32_t matched_tree(uint32_t lc, uint32_t lp, uint32_t k) {
    return literal_base + (256u << (lc + lp)) + 512 * k;
}
constexpr uint32_t table_entries(uint32_t lc, uint32_t lp) {
    return literal_base + (768u << (lc + lp));
}

// Literal context from the previous byte and the position.
constexpr uint32_t literal_context(uint32_t prev, uint32_t pos, uint32_t lc, uint32_t lp) {
    return (prev >> (8 - lc)) | ((pos & ((1u << lp) - 1)) << lc);
}

// ---- Starting values ------------------------------------------------------------------------

constexpr uint32_t initial_probability = 0x8000;
constexpr uint32_t certain_probability = 0xFFFF;

// Entry 1966 (variants 5, 9) and entry 2063 (with flag_fast_gate) start near certainty.
constexpr uint32_t initial_entry(uint32_t variant, uint32_t flags, uint32_t e) {
    if (!adaptive(variant)) return initial_probability;
    if (e == marker_entry) return certain_probability;
    if (e == gate_entry && (effective_flags(variant, flags) & flag_fast_gate))
        return certain_probability;
    return initial_probability;
}

constexpr uint32_t record_count = 32;
constexpr uint32_t keep_record = 1;      // keep decisions of a re-tune
constexpr uint32_t param_record = 2;     // precision and rate fields of a re-tune
constexpr uint32_t gate_record = 3;      // re-tune gate
constexpr uint32_t marker_record = 22;   // marker bit before a rep3 repeat
constexpr uint32_t literal_record = 24;  // first record of the literal bits

struct record_start {
    uint32_t precision;
    uint32_t rate;
    int32_t counter;
    int32_t period;
};

// Parameters, counter and period of record j when a decode starts; set_model applies the
// parameters. Counter 1 makes a record re-tune before its first bit.
constexpr record_start initial_record(uint32_t variant, uint32_t flags, uint32_t j) {
    if (!adaptive(variant)) return {5, 5, 0, 0};
    uint32_t eff = effective_flags(variant, flags);
    record_start r{5, 5, j >= 4 ? 1 : 0, j < 4 ? 0 : j < 24 ? 16384 : 8192};
    if (j == keep_record) r.rate = 3;
    if (j == param_record) r.precision = 9, r.rate = 2;
    if (j == gate_record && (eff & flag_fast_gate)) r.precision = 0, r.rate = 1;
    if (j == marker_record) {
        r.precision = 0, r.rate = 1;
        if (variant == 5) r.counter = 0;
    }
    return r;
}

// Record j as a decode starts: parameters applied, keep 0, counter and period set. The
// decoder, the encoder and the test encoder all start from it.
constexpr model_record starting_record(uint32_t variant, uint32_t flags, uint32_t j) {
    const record_start s = initial_record(variant, flags, j);
    model_record r{};
    set_model(r, s.precision, s.rate);
    r.counter = s.counter;
    r.period = s.period;
    return r;
}

// ---- Context slots --------------------------------------------------------------------------

enum context_slot : uint32_t {
    slot_match_first = 0,      // is-match in state 0
    slot_match = 1,            // is-match in states 1..11
    slot_matched_literal = 2,  // matched-literal bits
    slot_length_choice = 3,    // both length choices
    slot_low_length = 4,
    slot_mid_length = 5,
    slot_high_length = 6,
    slot_length_escape = 7,
    slot_distance = 8,       // distance slot tree, length states 0..2
    slot_distance_long = 9,  // distance slot tree, length state 3
    slot_low_distance = 10,  // low distance bits, nb below 4
    slot_mid_distance = 11,  // low distance bits, nb 4 or 5
    slot_aligned = 12,
    slot_repeat = 13,  // is-repeat, repeat choices, long-repeat bit
    slot_count = 14,
};

constexpr uint8_t slot_row_variant5[slot_count] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 18, 18, 18, 8};
constexpr uint8_t slot_row_variant9[slot_count] = {8,  8,  10, 11, 12, 12, 14,
                                                   15, 16, 16, 18, 18, 20, 21};

// Record that serves a context slot; variant 1 uses record 0 everywhere.
constexpr uint32_t context_record(uint32_t variant, uint32_t flags, uint32_t slot) {
    if (variant == 1) return 0;
    if (variant == 5) return slot_row_variant5[slot];
    uint32_t r = slot_row_variant9[slot];
    if ((slot == slot_match && (flags & flag_slot1)) ||
        (slot == slot_mid_length && (flags & flag_slot5)) ||
        (slot == slot_distance_long && (flags & flag_slot9)) ||
        (slot == slot_mid_distance && (flags & flag_slot11)))
        ++r;
    return r;
}

// ---- Stream layout --------------------------------------------------------------------------

// What the model of one stream takes from its property block, derived here once for the
// decoder, the encoder and the test encoder.
struct stream_layout {
    uint32_t variant;
    uint32_t flags;  // variant 9's flags byte, else 0
    property_digits digits;
    uint32_t f;  // decision value F
    uint8_t literal_control;
    uint8_t slot_record[slot_count];  // record that serves each context slot
};

constexpr stream_layout make_stream_layout(uint32_t variant, uint32_t flags,
                                           property_digits digits) {
    stream_layout l{};
    l.variant = variant;
    l.flags = variant == 9 ? flags : 0;
    l.digits = digits;
    l.f = decision_f(variant);
    l.literal_control = literal_control(variant, l.flags);
    for (uint32_t i = 0; i < slot_count; ++i)
        l.slot_record[i] = static_cast<uint8_t>(context_record(variant, l.flags, i));
    return l;
}

// ---- States ---------------------------------------------------------------------------------

constexpr uint32_t state_count = 12;
constexpr uint8_t state_after_literal[state_count] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
constexpr uint32_t state_after_match(uint32_t s) {
    return s < 7 ? 7 : 10;
}
constexpr uint32_t state_after_repeat(uint32_t s) {
    return s < 7 ? 8 : 11;
}
constexpr uint32_t state_after_short_repeat(uint32_t s) {
    return s < 7 ? 9 : 11;
}

// ---- Repeat distances -----------------------------------------------------------------------
// The four most recent distances in bytes, rep[0] the most recent; a decode starts at 1, 2, 3, 4.

constexpr uint32_t repeat_count = 4;
constexpr uint32_t initial_repeat(uint32_t i) {
    return i + 1;
}
// A new match's distance enters at the front; the oldest drops out.
constexpr void push_distance(uint32_t (&rep)[repeat_count], uint32_t dist) {
    rep[3] = rep[2];
    rep[2] = rep[1];
    rep[1] = rep[0];
    rep[0] = dist;
}
// A repeat of rep[index] moves it to the front; the distances before it move one place back.
constexpr void promote_distance(uint32_t (&rep)[repeat_count], uint32_t index) {
    const uint32_t dist = rep[index];
    for (uint32_t i = index; i != 0; --i) rep[i] = rep[i - 1];
    rep[0] = dist;
}

// ---- Control bytes --------------------------------------------------------------------------

constexpr uint8_t ctl_one_bit = 0x71;
constexpr uint8_t ctl_length_tree = 0x73;  // low and middle length trees
constexpr uint8_t ctl_high_length = 0x78;
constexpr uint8_t ctl_distance_slot = 0x76;
constexpr uint8_t ctl_retune_field = 0x74;  // precision and rate of a re-tune
constexpr uint8_t ctl_tree(uint32_t n) {
    return static_cast<uint8_t>(0x70 + n);
}

// ---- Lengths --------------------------------------------------------------------------------
// A length value len gives a copy count of len + 2:
//   low tree len 0..7, middle tree 8..15 (its leading bit supplies the 8),
//   high tree r in 256..504 gives len = r - 240 (16..264),
//   r = 504 + k (k = 1..7) escapes: m in [2^k, 2^(k+1)) by escape tree (k <= 5, variants 5
//   and 9) or k direct bits with lead 1; then n = m - 1 direct bits with lead 1; len = n + 263.

constexpr uint32_t min_copy = 2;
constexpr uint32_t high_length_bias = 240;
constexpr uint32_t high_length_last = 504;
constexpr uint32_t escape_bias = 263;
constexpr uint32_t escape_tree_max_k = 5;

// ---- Distances ------------------------------------------------------------------------------
// Distance slot tree (6 bits) chosen by ls = min(len, 3). Slots 0..3 are D itself; from slot 4
// nb = (slot >> 1) - 1 low bits follow D's base (2 + (slot & 1)) << nb: slots 4..13 by a
// reversed tree, larger slots by direct bits and a reversed aligned tree. The distance in
// bytes is D + 1.

constexpr uint32_t length_state(uint32_t len) {
    return len < 4 ? len : 3;
}
constexpr uint32_t first_aligned_slot = 14;
constexpr uint32_t slot_bits(uint32_t slot) {
    return (slot >> 1) - 1;
}
constexpr uint32_t slot_base(uint32_t slot) {
    return (2 + (slot & 1)) << slot_bits(slot);
}

// Distance slot of a distance value D (the inverse of slot_base).
constexpr uint32_t distance_slot(uint32_t d) {
    if (d < 4) return d;
    uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(d));
    return 2 * top + ((d >> (top - 1)) & 1);
}

}  // namespace method89
