/*
 * Encodes literals, matches and repeats into a range-coded stream for the decoder tests. Each
 * operation becomes modelled bits, trees and direct bits, which narrow low and range, while
 * shift_low() moves finished bytes to the output. The operations also keep the decoded bytes, the
 * state and the recent distances, because later contexts depend on them. They must therefore be
 * called in stream order, with finish() once at the end.
 */
#include "rc_test_encoder.h"

#include <algorithm>
#include <stdexcept>

using namespace method89;

namespace packed_test {

namespace {
// Index of the highest set bit, so 9 gives 3. v must not be 0, for which the builtin is undefined.
uint32_t top_bit(uint64_t v) {
    return 63 - static_cast<uint32_t>(__builtin_clzll(v));
}
}  // namespace

// The property block takes one to three bytes. With a builtin number the property argument is
// replaced and not written, so variant 5 with builtin 1 is just 0x15; the flags byte exists for
// variant 9 alone.
rc_test_encoder::rc_test_encoder(uint32_t variant_, uint32_t property, uint32_t flags_, int builtin)
    : variant(variant_), flags(variant_ == 9 ? flags_ : 0) {
    props.push_back(static_cast<uint8_t>(variant | (builtin << 4)));
    if (builtin == 0)
        props.push_back(static_cast<uint8_t>(property));
    else
        property = static_cast<uint32_t>(builtin_property(variant, builtin));
    if (variant == 9) props.push_back(static_cast<uint8_t>(flags));
    const stream_layout layout =
        make_stream_layout(variant, flags, split_property(variant, property));
    digits = layout.digits;
    control = layout.literal_control;
    f = layout.f;
    table.assign(table_entries(digits.lc, digits.lp), initial_probability);
    // These two entries have their own starting values and must be set after assign(), which fills
    // the whole table.
    table[marker_entry] = static_cast<uint16_t>(initial_entry(variant, flags, marker_entry));
    table[gate_entry] = static_cast<uint16_t>(initial_entry(variant, flags, gate_entry));
    for (uint32_t j = 0; j < record_count; ++j) records[j] = starting_record(variant, flags, j);
    std::copy_n(layout.slot_record, slot_count, slots);
}

void rc_test_encoder::shift_low() {
    // A top byte of 0xFF without a carry cannot be written yet, since a later carry would still
    // change it. It is only counted. With 0x12 cached and two such bytes held, a carry writes
    // 0x13, 0x00, 0x00.
    if (static_cast<uint32_t>(low) < 0xFF000000u || (low >> 32) != 0) {
        uint8_t carry = static_cast<uint8_t>(low >> 32);
        uint8_t temp = cache;
        do {
            out.push_back(static_cast<uint8_t>(temp + carry));
            temp = 0xFF;
        } while (--cache_size != 0);
        cache = static_cast<uint8_t>(low >> 24);
    }
    // Counting the byte just taken from low keeps cache_size at 1 or more, which the do-while
    // above relies on.
    ++cache_size;
    low = (low & 0x00FFFFFFu) << 8;
}

void rc_test_encoder::bit(uint32_t entry, uint32_t j, uint32_t b) {
    uint32_t p = table.at(entry);
    model_record& r = records[j];
    // A record with counter 0 is neither re-tuned nor clamped. Otherwise the re-tune goes into the
    // stream before the pending bit, and the clamp follows it so that this bit already uses the
    // new parameters.
    if (adaptive(variant) && r.counter != 0) {
        if (--r.counter == 0) {
            encode_retune(j);
            r.counter = r.period;
        }
        p = clamp_probability(r, p);
    }
    uint32_t bound = split_bound(range, range_mask(variant), p);
    // A 1 keeps the lower part of the range and a 0 moves low past it, so p is the probability of
    // a 1.
    if (b) {
        range = bound;
        table[entry] = static_cast<uint16_t>(adapt_one(p, r.rate, r.mask));
    } else {
        low += bound;
        range -= bound;
        table[entry] = static_cast<uint16_t>(adapt_zero(p, r.rate, r.mask));
    }
    // A small p can shrink the range by more than one byte at once, hence a loop.
    while (range < range_top) {
        range <<= 8;
        shift_low();
    }
}

// Writes the low n bits of value, highest first, at even odds and without touching the model.
void rc_test_encoder::direct_bits(uint64_t value, uint32_t n) {
    while (n-- > 0) {
        range >>= 1;
        if (!((value >> n) & 1)) low += range;
        while (range < range_top) {
            range <<= 8;
            shift_low();
        }
    }
}

// start is the entry of start_node, not of node 0. Writing 5 in three bits from node 1 visits
// nodes 1, 3 and 6, which are entries start, start + 2 and start + 5.
void rc_test_encoder::tree(uint32_t start, uint8_t ctl, uint32_t start_node, uint32_t record,
                           uint32_t value) {
    uint32_t node = start_node;
    for (uint32_t m = control_bits(ctl); m-- > 0;) {
        uint32_t b = (value >> m) & 1;
        bit(start + node - start_node, record, b);
        node = 2 * node + b;
        if (record_advances(m, ctl)) ++record;
    }
}

void rc_test_encoder::encode_retune(uint32_t j) {
    retune_answer a = retune ? retune(j) : retune_answer{};
    ++retunes;
    tree(gate_entry, ctl_one_bit, 0, gate_record, a.gate);
    if (!a.gate) return;
    model_record& r = records[j];
    // The previous keep answer selects the entry, so r.keep may change only after this bit is
    // written.
    tree(keep_entry(j, r.keep), ctl_one_bit, 0, keep_record, a.keep);
    r.keep = static_cast<uint8_t>(a.keep);
    if (a.keep) return;
    tree(precision_tree, ctl_retune_field, 1, param_record, a.precision);
    // The decoder gives up at this precision, so no rate follows and the record keeps its old
    // model.
    if (a.precision == bad_precision) return;
    tree(rate_tree, ctl_retune_field, 1, param_record, a.rate_field);
    // The rate goes through retune_rate(): field 2 means rate 2, while field 0 means 16, which
    // freezes the entries.
    set_model(r, a.precision, retune_rate(a.rate_field));
}

void rc_test_encoder::literal(uint8_t byte) {
    uint32_t pos = static_cast<uint32_t>(data.size());
    uint32_t ps = pos & ((1u << digits.pb) - 1);
    bit(is_match(ps, state), slots[state == 0 ? slot_match_first : slot_match], 1 - f);
    // The first byte has no predecessor, and data.back() must not be called on empty data.
    uint32_t k = pos == 0 ? 0 : literal_context(data.back(), pos, digits.lc, digits.lp);
    state = state_after_literal[state];
    if (!after_match) {
        tree(literal_tree(k), control, 1, literal_record, byte);
    } else {
        // After a match the byte at the latest distance serves as a prediction, and its bits
        // choose between two entries per node.
        uint32_t mb = rep[0] <= pos ? data[pos - rep[0]] : 0;  // else a rejected stream
        uint32_t node = 1, record = literal_record;
        uint32_t matched = matched_tree(digits.lc, digits.lp, k);
        for (uint32_t i = 8; i-- > 0;) {
            uint32_t mbit = (mb >> i) & 1, b = (byte >> i) & 1;
            bit(matched + 2 * (node - 1) + mbit, slots[slot_matched_literal], b);
            node = 2 * node + b;
            if (record_advances(i, control)) ++record;
            // At the first wrong bit the prediction is dropped and the i remaining bits continue
            // in the plain tree from the current node. The control byte keeps its record-advance
            // bits and gets i as its bit count. After bit 0 nothing remains to be sent.
            if (b != mbit && i > 0) {
                tree(literal_tree(k) - 1 + node, static_cast<uint8_t>((control & 0x70) + i), node,
                     record, byte & ((1u << i) - 1));
                break;
            }
        }
        after_match = false;
    }
    data.push_back(byte);
}

// len is the copy count less min_copy; w keeps the models of matches (0) and repeats (1) apart.
void rc_test_encoder::length(uint64_t len, uint32_t ps, uint32_t w) {
    if (len < 8) {
        bit(length_choice(w), slots[slot_length_choice], 1 - f);
        tree(low_length(ps, w), ctl_length_tree, 1, slots[slot_low_length], uint32_t(len));
        return;
    }
    bit(length_choice(w), slots[slot_length_choice], f);
    if (len < 16) {
        bit(length_choice2(w), slots[slot_length_choice], 1 - f);
        tree(mid_length(ps, w), ctl_length_tree, 1, slots[slot_mid_length], uint32_t(len - 8));
        return;
    }
    bit(length_choice2(w), slots[slot_length_choice], f);
    if (len <= high_length_last - high_length_bias) {
        tree(high_length(w), ctl_high_length, 1, slots[slot_high_length],
             uint32_t(len + high_length_bias - 256));
        return;
    }
    uint64_t n = len - escape_bias;  // >= 2
    // The escape sends the bit count of n, then n without its top bit. For n = 1000, m1 is 9, m is
    // 10 and k is 3: the high tree carries k, three bits carry 10 - 8 = 2, and nine direct bits
    // carry 1000 - 512 = 488.
    uint32_t m1 = top_bit(n), m = m1 + 1, k = top_bit(m);
    tree(high_length(w), ctl_high_length, 1, slots[slot_high_length], high_length_last + k - 256);
    if (adaptive(variant) && k <= escape_tree_max_k)
        tree(escape_tree(k), ctl_tree(k), 1, slots[slot_length_escape], m - (1u << k));
    else
        direct_bits(m - (1u << k), k);
    direct_bits(n - (uint64_t{1} << m1), m1);
}

// d is the distance less 1. Lengths from 3 up share one slot tree, and slots below 4 need no
// further bits.
void rc_test_encoder::distance(uint32_t d, uint64_t len) {
    uint32_t ls = len < 3 ? uint32_t(len) : 3;
    uint32_t slot = distance_slot(d);
    tree(distance_slot_tree(ls), ctl_distance_slot, 1,
         slots[ls < 3 ? slot_distance : slot_distance_long], slot);
    if (slot < 4) return;
    uint32_t nb = slot_bits(slot), low_bits = d - slot_base(slot);
    if (slot < first_aligned_slot) {
        // tree() writes the highest bit first, so reversing sends the low bit first: 6 in three
        // bits goes out as 0, 1, 1.
        tree(low_distance_tree(nb, slot & 1), ctl_tree(nb), 1,
             slots[nb < 4 ? slot_low_distance : slot_mid_distance], reverse_bits(low_bits, nb));
        return;
    }
    uint32_t ab = aligned_bits(variant);
    if (nb > ab) direct_bits(low_bits >> ab, nb - ab);
    tree(aligned_tree, ctl_tree(ab), 1, slots[slot_aligned],
         reverse_bits(low_bits & ((1u << ab) - 1), ab));
}

void rc_test_encoder::copy(uint64_t dist, uint64_t count) {
    if (dist == 0 || dist > data.size()) return;  // a stream the decoder rejects
    // This caps only the history kept here; the length already in the stream stays as asked.
    count = std::min<uint64_t>(count, uint64_t{1} << 26);
    // Reading back from the growing end lets a copy overlap itself: distance 1 repeats the last
    // byte.
    for (uint64_t i = 0; i < count; ++i) data.push_back(data[data.size() - dist]);
}

void rc_test_encoder::match(uint64_t dist, uint64_t count) {
    uint32_t ps = static_cast<uint32_t>(data.size()) & ((1u << digits.pb) - 1);
    bit(is_match(ps, state), slots[state == 0 ? slot_match_first : slot_match], f);
    after_match = true;
    bit(is_repeat(state), slots[slot_repeat], 1 - f);
    rep[3] = rep[2];
    rep[2] = rep[1];
    rep[1] = rep[0];
    // The length comes before the distance, whose slot tree depends on it.
    length(count - min_copy, ps, 0);
    state = state_after_match(state);
    distance(static_cast<uint32_t>(dist - 1), count - min_copy);
    rep[0] = static_cast<uint32_t>(dist);
    copy(dist, count);
}

void rc_test_encoder::repeat(uint32_t index, uint64_t count, uint32_t marker) {
    uint32_t ps = static_cast<uint32_t>(data.size()) & ((1u << digits.pb) - 1);
    bit(is_match(ps, state), slots[state == 0 ? slot_match_first : slot_match], f);
    after_match = true;
    bit(is_repeat(state), slots[slot_repeat], f);
    if (index == 0) {
        bit(repeat0_choice(state), slots[slot_repeat], 1 - f);
        bit(long_repeat(ps, state), slots[slot_repeat], 1);
    } else {
        bit(repeat0_choice(state), slots[slot_repeat], f);
        bit(repeat1_choice(state), slots[slot_repeat], index == 1 ? 1 - f : f);
        if (index > 1) bit(repeat2_choice(state), slots[slot_repeat], index == 2 ? 1 - f : f);
        if (index == 3 && adaptive(variant)) bit(marker_entry, marker_record, marker);
        uint32_t d = rep[index];
        // Moves the chosen distance to the front and keeps the order of the others: index 2 turns
        // {a, b, c, d} into {c, a, b, d}.
        for (uint32_t i = index; i > 0; --i) rep[i] = rep[i - 1];
        rep[0] = d;
    }
    length(count - min_copy, ps, 1);
    state = state_after_repeat(state);
    copy(rep[0], count);
}

void rc_test_encoder::short_repeat() {
    uint32_t ps = static_cast<uint32_t>(data.size()) & ((1u << digits.pb) - 1);
    bit(is_match(ps, state), slots[state == 0 ? slot_match_first : slot_match], f);
    after_match = true;
    bit(is_repeat(state), slots[slot_repeat], f);
    bit(repeat0_choice(state), slots[slot_repeat], 1 - f);
    // The 0 here sets this one-byte copy apart from repeat(0, ...), which writes 1 and then a
    // length.
    bit(long_repeat(ps, state), slots[slot_repeat], 0);
    state = state_after_short_repeat(state);
    copy(rep[0], 1);
}

std::vector<uint8_t> rc_test_encoder::finish() {
    // Five shifts push out the cached byte and the four bytes of low. The first output byte is
    // only the initial cache, so it must be 0 and is left out below.
    for (int i = 0; i < 5; ++i) shift_low();
    if (out.empty() || out[0] != 0) throw std::logic_error("range encoder: leading byte not 0");
    std::vector<uint8_t> stream = props;
    stream.insert(stream.end(), out.begin() + 1, out.end());
    return stream;
}

}  // namespace packed_test
