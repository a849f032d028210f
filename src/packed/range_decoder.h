// Adaptive binary range decoder of method 0x89: modelled bits through model_records, bit
// trees, direct bits, and the periodic re-tuning of a record's parameters from the stream.
//
// The coder registers (range_decoder) are kept apart from the working block (model_block)
// and handed to the cold re-tune by value, so that the hot loop can hold them in registers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packed/method89_model.h"
#include "packed/model_record.h"
#include "packed/varint.h"

struct range_decoder {
    uint32_t range;
    uint32_t code;
    const uint8_t* in;  // next byte of the coded stream
};

// A stream may end up to this many bytes before the coder's look-ahead does: the coder
// always holds the next four bytes in `code`, and an encoder need not write the final
// bytes that would be zero. Needing a byte further past the end marks the stream damaged.
constexpr uint32_t max_lookahead = 4;

// The working block of one decode: everything but the coder registers. The probability
// table (one 16-bit entry per probability) follows it in the same allocation.
struct model_block {
    const uint8_t* in_end;
    uint32_t past_end;  // bytes read as 0 beyond in_end
    uint32_t failed;    // set by the failure exit; the decode loop stops before any write
    uint16_t* table;
    model_record records[method89::record_count];
    uint8_t slots[method89::slot_count];  // record number of each context slot
};

// The fixed records of variant 1: precision 5, rate 5, counter 0.
constexpr model_record fixed_record = method89::starting_record(1, 0, 0);

// Input past the end reads as 0; more than max_lookahead such bytes mark the stream damaged.
// Inline: a call here would make every coder register one that survives calls.
PACKED_HOT uint32_t read_past_end(model_block& mb) {
    if (++mb.past_end > max_lookahead) mb.failed = 1;
    return 0;
}

// Cold path, out of line. Re-tunes record j; on a gate of 0 or a precision of 15 it sets mb.failed.
range_decoder retune_model(range_decoder rc, model_block& mb, uint32_t j);

PACKED_HOT uint32_t next_input_byte(range_decoder& rc, model_block& mb) {
    if (rc.in != mb.in_end) [[likely]]
        return *rc.in++;
    return read_past_end(mb);
}

PACKED_HOT range_decoder start_decoder(const uint8_t* in, model_block& mb) {
    range_decoder rc{0xFFFFFFFFu, 0, in};
    for (int i = 0; i < 4; ++i) rc.code = (rc.code << 8) | next_input_byte(rc, mb);
    return rc;
}

PACKED_HOT void normalise(range_decoder& rc, model_block& mb) {
    while (rc.range < range_top) {
        rc.range <<= 8;
        rc.code = (rc.code << 8) | next_input_byte(rc, mb);
    }
}

// The coding step of one modelled bit with probability p, after any clamp: normalise, split
// the range, adapt the entry.
template <bool Adaptive>
PACKED_HOT uint32_t code_bit(range_decoder& rc, model_block& mb, uint16_t& prob, uint32_t p,
                             uint32_t rate, uint32_t mask) {
    constexpr uint32_t range_mask = method89::range_mask(Adaptive ? 5 : 1);
    normalise(rc, mb);
    uint32_t bound = split_bound(rc.range, range_mask, p);
    if (rc.code < bound) {
        rc.range = bound;
        prob = static_cast<uint16_t>(adapt_one(p, rate, mask));
        return 1;
    }
    rc.code -= bound;
    rc.range -= bound;
    prob = static_cast<uint16_t>(adapt_zero(p, rate, mask));
    return 0;
}

// One modelled bit with entry `prob` and record j. Adaptive is false for variant 1, whose
// records are all fixed_record and whose range mask drops the low 11 bits.
template <bool Adaptive>
PACKED_HOT uint32_t decode_bit(range_decoder& rc, model_block& mb, uint16_t& prob, uint32_t j) {
    if constexpr (!Adaptive) {
        return code_bit<false>(rc, mb, prob, prob, fixed_record.rate, fixed_record.mask);
    } else {
        model_record& r = mb.records[j];
        uint32_t p = prob;
        if (r.counter != 0) {
            if (--r.counter == 0) [[unlikely]] {
                rc = retune_model(rc, mb, j);
                r.counter = r.period;
            }
            p = clamp_probability(r, p);
        }
        return code_bit<true>(rc, mb, prob, p, r.rate, r.mask);
    }
}

// ---- Runs ----------------------------------------------------------------------------------
// A record codes n bits as a run when no re-tune falls among them (runs_for): its parameters
// are read once and its counter moves on by n at once. Clamp is false when the clamp would
// change nothing: for variant 1's fixed records, and in the method's decode loop for a record
// whose entries lie within its bounds (entries_within), as there each entry is served by one
// record alone.

PACKED_HOT bool runs_for(const model_record& r, uint32_t n) {
    return static_cast<uint32_t>(r.counter) > n;
}

// The outcome of one bit selected without a branch, as the bits of a tree are near to
// unpredictable: with bit = code < bound, the range becomes bound or range - bound, the code
// stays or loses bound, the entry's new value is `one` or `zero`, and the probability of the
// next bit is `next1` or `next0`. On x86-64 the selections are conditional moves on the flags
// of one compare, which keeps the step from one bit to the next short; compilers tend to turn
// the plain form into branches.
struct split_outcome {
    uint32_t bit, entry, next;
};
PACKED_HOT split_outcome split_select(range_decoder& rc, uint32_t bound, uint32_t one,
                                      uint32_t zero, uint32_t next1, uint32_t next0) {
#if defined(__x86_64__)
    uint32_t range = rc.range - bound, code_less = rc.code - bound, bit = 0;
    asm("cmpl %[bound], %[code]\n\t"
        "setb %b[bit]\n\t"
        "cmovbl %[bound], %[range]\n\t"
        "cmovael %[code_less], %[code]\n\t"
        "cmovbl %[one], %[zero]\n\t"
        "cmovbl %[next1], %[next0]"
        : [range] "+&r"(range), [code] "+&r"(rc.code), [bit] "+&q"(bit), [zero] "+&r"(zero),
          [next0] "+&r"(next0)
        : [bound] "r"(bound), [code_less] "r"(code_less), [one] "r"(one), [next1] "r"(next1)
        : "cc");
    rc.range = range;
    return {bit, zero, next0};
#else
    const uint32_t bit = rc.code < bound, after0 = bit - 1;  // all ones after a 0 bit
    rc.code -= bound & after0;
    rc.range = bound + ((rc.range - 2 * bound) & after0);
    return {bit, one ^ ((one ^ zero) & after0), next1 ^ ((next1 ^ next0) & after0)};
#endif
}

// One bit of a run through record m: entry `prob`, holding p; returns the bit and sets p to
// next1 or next0 by it.
template <bool Adaptive, bool Clamp>
PACKED_HOT uint32_t run_bit(range_decoder& rc, model_block& mb, uint16_t& prob, uint32_t& p,
                            const model_record& m, uint32_t next1, uint32_t next0) {
    constexpr uint32_t range_mask = method89::range_mask(Adaptive ? 5 : 1);
    if constexpr (Clamp) p = clamp_probability(m, p);
    normalise(rc, mb);
    const uint32_t bound = split_bound(rc.range, range_mask, p);
    const split_outcome o = split_select(rc, bound, adapt_one(p, m.rate, m.mask),
                                         adapt_zero(p, m.rate, m.mask), next1, next0);
    prob = static_cast<uint16_t>(o.entry);
    p = o.next;
    return o.bit;
}

// n bits of a tree from `node` as a run through record m; node v uses base[v]. node >= 1, or
// n = 1 (a start node of 0 would make a child its own parent).
template <bool Adaptive, bool Clamp>
PACKED_HOT uint32_t tree_run(range_decoder& rc, model_block& mb, uint16_t* base, uint32_t node,
                             uint32_t n, const model_record& m) {
    // Both children's entries are loaded before the bit is known, so that the next bit does
    // not wait for a load. (Every tree's children lie inside the table.)
    uint32_t p = base[node];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c0 = base[2 * node], c1 = base[2 * node + 1];
        node = 2 * node + run_bit<Adaptive, Clamp>(rc, mb, base[node], p, m, c1, c0);
    }
    return node;
}

// True when record r can serve n more bits without re-tuning: fixed, or its counter stays
// above 0 for all of them.
PACKED_HOT bool holds_for(const model_record& r, uint32_t n) {
    return r.counter == 0 || runs_for(r, n);
}

// n = control & 15 modelled bits, first bit most significant, returning start_node * 2^n plus
// the bits. Node v uses entry start + (v - start_node); the record moves on to the next one
// after a bit with m bits still to come when (m & (control >> 4)) == 0.
template <bool Adaptive>
PACKED_HOT uint32_t decode_tree(range_decoder& rc, model_block& mb, uint32_t start, uint8_t control,
                                uint32_t start_node, uint32_t record) {
    uint16_t* base = mb.table + (start - start_node);  // start >= start_node at every use
    const uint32_t n = control_bits(control);
    // One record for the whole tree (g = 7, n <= 8) that cannot re-tune on the way: the
    // usual case. Variant 1's records are all alike and fixed.
    model_record& r = mb.records[record];
    if (!Adaptive || (control_group(control) == 7 && holds_for(r, n))) {
        // A fixed record is never clamped.
        if (!Adaptive || r.counter == 0)
            return tree_run<Adaptive, false>(rc, mb, base, start_node, n,
                                             Adaptive ? r : fixed_record);
        r.counter -= static_cast<int32_t>(n);
        const model_record held = r;
        return tree_run<true, true>(rc, mb, base, start_node, n, held);
    }
    uint32_t node = start_node;
    for (uint32_t m = n; m-- > 0;) {
        node = 2 * node + decode_bit<Adaptive>(rc, mb, base[node], record);
        if (record_advances(m, control)) ++record;
    }
    return node;
}

// One equiprobable bit; the range mask does not apply.
PACKED_HOT uint32_t decode_direct_bit(range_decoder& rc, model_block& mb) {
    normalise(rc, mb);
    rc.range >>= 1;
    uint32_t bit = rc.code < rc.range;
    rc.code -= bit ? 0 : rc.range;
    return bit;
}

// n >= 1 direct bits after a leading lead (0 or 1), in 32-bit arithmetic.
PACKED_HOT uint32_t decode_direct(range_decoder& rc, model_block& mb, uint32_t n, uint32_t lead) {
    uint32_t v = lead;
    do v = 2 * v + decode_direct_bit(rc, mb);
    while (--n != 0);
    return v;
}
