// The LZ symbols of method 0x89 as modelled bits: literals, matched literals, matches, the
// four repeats, the short repeat, lengths and distances. Templates over the bit sink, so the
// same code feeds the range encoder and the re-tune planner's event log.
#pragma once

#include <cstdint>

#include "pack/encoder/range_encoder.h"
#include "packed/method89_model.h"

// The fixed facts of one stream: variant, property digits and the records behind the slots.
struct method89_layout {
    uint32_t variant = 9;
    uint32_t flags = 0;
    uint32_t lc = 3, lp = 0, pb = 2;
    uint32_t f = 0;  // decision value F
    uint8_t literal_control = 0x78;
    uint32_t slot_record[method89::slot_count] = {};
};

method89_layout method89_make_layout(uint32_t variant, uint32_t flags, uint32_t lc, uint32_t lp,
                                     uint32_t pb);

// State of the LZ model: the state number and the four repeat distances (in bytes).
struct lz_state {
    uint32_t s = 0;
    uint32_t rep[method89::repeat_count] = {
        method89::initial_repeat(0), method89::initial_repeat(1), method89::initial_repeat(2),
        method89::initial_repeat(3)};
};

inline uint32_t position_state(const method89_layout& l, uint32_t pos) {
    return pos & ((1u << l.pb) - 1);
}

inline uint32_t literal_context_at(const method89_layout& l, const uint8_t* data, uint32_t pos) {
    const uint32_t prev = pos != 0 ? data[pos - 1] : 0;
    return method89::literal_context(prev, pos, l.lc, l.lp);
}

// Literal data[pos]; after a match (state 7 and up) the byte at rep0 guides its bits.
template <class Sink>
void code_literal(Sink& sink, const method89_layout& l, lz_state& st, const uint8_t* data,
                  uint32_t pos) {
    using namespace method89;
    const uint32_t ps = position_state(l, pos);
    code_bit(sink, is_match(ps, st.s), l.slot_record[st.s == 0 ? slot_match_first : slot_match],
             l.f ^ 1);
    const uint32_t k = literal_context_at(l, data, pos);
    const uint32_t byte = data[pos];
    const bool matched = st.s >= 7;
    st.s = state_after_literal[st.s];
    if (!matched) {
        code_tree(sink, literal_tree(k), l.literal_control, 1, literal_record, byte);
        return;
    }
    // While the bits agree with the match byte they use the matched entries; after the first
    // difference the rest comes from the ordinary tree, with the record the ordinary code
    // would have reached.
    const uint32_t mb = data[pos - st.rep[0]];
    const uint32_t matched_base = matched_tree(l.lc, l.lp, k);
    const uint32_t matched_record = l.slot_record[slot_matched_literal];
    uint32_t node = 1, record = literal_record;
    for (uint32_t i = 8; i-- != 0;) {
        const uint32_t mbit = (mb >> i) & 1, bit = (byte >> i) & 1;
        code_bit(sink, matched_base + 2 * (node - 1) + mbit, matched_record, bit);
        node = 2 * node + bit;
        if (record_advances(i, l.literal_control)) ++record;
        if (i != 0 && bit != mbit) {
            code_tree(sink, literal_tree(k) - 1 + node,
                      static_cast<uint8_t>((l.literal_control & 0x70) + i), node, record, byte);
            return;
        }
    }
}

// Length value len (copy count len + 2) of a match (w = 0) or a repeat (w = 1).
template <class Sink>
void code_length(Sink& sink, const method89_layout& l, uint32_t w, uint32_t ps, uint32_t len) {
    using namespace method89;
    const uint32_t choice_record = l.slot_record[slot_length_choice];
    if (len < 8) {
        code_bit(sink, length_choice(w), choice_record, l.f ^ 1);
        code_tree(sink, low_length(ps, w), ctl_length_tree, 1, l.slot_record[slot_low_length], len);
        return;
    }
    code_bit(sink, length_choice(w), choice_record, l.f);
    if (len < 16) {
        code_bit(sink, length_choice2(w), choice_record, l.f ^ 1);
        code_tree(sink, mid_length(ps, w), ctl_length_tree, 1, l.slot_record[slot_mid_length],
                  len - 8);
        return;
    }
    code_bit(sink, length_choice2(w), choice_record, l.f);
    const uint32_t high_record = l.slot_record[slot_high_length];
    if (len + high_length_bias <= high_length_last) {
        code_tree(sink, high_length(w), ctl_high_length, 1, high_record,
                  len + high_length_bias - 256);
        return;
    }
    // Escape: n = len - 263 has m bits (m >= 2), m has k + 1 bits; r = 504 + k.
    const uint32_t n = len - escape_bias;
    const uint32_t m = 32 - static_cast<uint32_t>(__builtin_clz(n));
    const uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(m));
    code_tree(sink, high_length(w), ctl_high_length, 1, high_record, high_length_last + k - 256);
    if (adaptive(l.variant) && k <= escape_tree_max_k)
        code_tree(sink, escape_tree(k), ctl_tree(k), 1, l.slot_record[slot_length_escape], m);
    else
        code_direct(sink, k, m);
    code_direct(sink, m - 1, n);
}

// A new match of `count` bytes (at least 2) at distance `dist` (1 .. pos).
template <class Sink>
void code_match(Sink& sink, const method89_layout& l, lz_state& st, uint32_t pos, uint32_t count,
                uint32_t dist) {
    using namespace method89;
    const uint32_t ps = position_state(l, pos);
    code_bit(sink, is_match(ps, st.s), l.slot_record[st.s == 0 ? slot_match_first : slot_match],
             l.f);
    code_bit(sink, is_repeat(st.s), l.slot_record[slot_repeat], l.f ^ 1);
    const uint32_t len = count - min_copy;
    code_length(sink, l, 0, ps, len);
    st.s = state_after_match(st.s);
    push_distance(st.rep, dist);

    const uint32_t d = dist - 1;
    const uint32_t ls = length_state(len);
    const uint32_t slot = distance_slot(d);
    code_tree(sink, distance_slot_tree(ls), ctl_distance_slot, 1,
              l.slot_record[ls < 3 ? slot_distance : slot_distance_long], slot);
    if (slot < 4) return;
    const uint32_t nb = slot_bits(slot);
    const uint32_t low = d - slot_base(slot);
    if (slot < first_aligned_slot) {
        code_tree(sink, low_distance_tree(nb, slot & 1), ctl_tree(nb), 1,
                  l.slot_record[nb < 4 ? slot_low_distance : slot_mid_distance],
                  reverse_bits(low, nb));
        return;
    }
    const uint32_t ab = aligned_bits(l.variant);
    if (nb > ab) code_direct(sink, nb - ab, low >> ab);
    code_tree(sink, aligned_tree, ctl_tree(ab), 1, l.slot_record[slot_aligned],
              reverse_bits(low & ((1u << ab) - 1), ab));
}

// The is-match and is-repeat bits of any repeat, and the repeat-0 choice.
template <class Sink>
void code_repeat_head(Sink& sink, const method89_layout& l, const lz_state& st, uint32_t ps,
                      bool rep0) {
    using namespace method89;
    code_bit(sink, is_match(ps, st.s), l.slot_record[st.s == 0 ? slot_match_first : slot_match],
             l.f);
    const uint32_t rr = l.slot_record[slot_repeat];
    code_bit(sink, is_repeat(st.s), rr, l.f);
    code_bit(sink, repeat0_choice(st.s), rr, rep0 ? l.f ^ 1 : l.f);
}

// One byte from rep0.
template <class Sink>
void code_short_repeat(Sink& sink, const method89_layout& l, lz_state& st, uint32_t pos) {
    using namespace method89;
    const uint32_t ps = position_state(l, pos);
    code_repeat_head(sink, l, st, ps, true);
    code_bit(sink, long_repeat(ps, st.s), l.slot_record[slot_repeat], 0);
    st.s = state_after_short_repeat(st.s);
}

// A repeat of `count` bytes (at least 2) of repeat distance `index` (0..3), which moves to
// the front.
template <class Sink>
void code_repeat(Sink& sink, const method89_layout& l, lz_state& st, uint32_t pos, uint32_t index,
                 uint32_t count) {
    using namespace method89;
    const uint32_t ps = position_state(l, pos);
    const uint32_t rr = l.slot_record[slot_repeat];
    code_repeat_head(sink, l, st, ps, index == 0);
    if (index == 0) {
        code_bit(sink, long_repeat(ps, st.s), rr, 1);
    } else {
        code_bit(sink, repeat1_choice(st.s), rr, index == 1 ? l.f ^ 1 : l.f);
        if (index != 1) {
            code_bit(sink, repeat2_choice(st.s), rr, index == 2 ? l.f ^ 1 : l.f);
            if (index == 3 && adaptive(l.variant)) code_bit(sink, marker_entry, marker_record, 1);
        }
        promote_distance(st.rep, index);
    }
    code_length(sink, l, 1, ps, count - min_copy);
    st.s = state_after_repeat(st.s);
}
