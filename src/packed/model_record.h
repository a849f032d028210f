// Adaptive probability models of the range coder, shared by the decoder and by every encoder
// that has to mirror it bit for bit.
//
// A probability is the chance, in units of 1/65536, that the next bit is 1 (1 .. 0xFFFF).
// A 1 bit takes the lower part of the range, a 0 bit the upper part.
#pragma once

#include <cstdint>

struct model_record {
    uint8_t precision;    // a: low probability bits held at zero
    uint8_t rate;         // b: adaptation shift
    uint8_t keep;         // last keep decision (0 or 1), context of the next re-tune
    uint8_t entries;      // decoder: what is known of the entries it serves (entry_state)
    uint32_t low;         // smallest probability allowed
    uint32_t high;        // largest probability allowed
    uint32_t mask;        // (~0 << a) & 0xFFFF
    int32_t counter;      // modelled bits before the next re-tune; 0: fixed, never clamped
    int32_t period;       // value the counter restarts from after each re-tune
};

// What the decoder knows of the table entries a record serves, when each entry is served by
// that record alone. Adaptation under fixed parameters with a + b <= 15 keeps an entry that
// lies within [low, high] on the mask there, and the starting value 0x8000 lies there for
// every such pair; the clamp then changes nothing and can be left out.
enum entry_state : uint8_t {
    entries_unknown = 0,  // the clamp is needed
    entries_within = 1,   // every entry lies within [low, high] on the mask
    entries_initial = 2,  // no bit coded yet: every entry holds 0x8000
};

// Whether 0x8000 and all that adaptation makes of it stay within [low, high] on the mask.
constexpr bool adaptation_stays_within(uint32_t a, uint32_t b) {
    return a + b <= 15;
}

// Range width below which the coder shifts in (decoder) or out (encoder) one byte.
constexpr uint32_t range_top = 0x01000000;

// Largest precision a re-tune may set; the value above it is the re-tune's failure code.
constexpr uint32_t max_precision = 14;
constexpr uint32_t bad_precision = 15;

// Rate decoded by a re-tune from its 4-bit field t: 0 stands for 16 (a frozen probability).
constexpr uint32_t retune_rate(uint32_t t) {
    return t != 0 ? t : 16;
}

// a in 0..14, b in 1..16, so a + b stays below 32 and no shift is undefined.
constexpr void set_model(model_record& r, uint32_t a, uint32_t b) {
    r.precision = static_cast<uint8_t>(a);
    r.rate = static_cast<uint8_t>(b);
    r.mask = (0xFFFFFFFFu << a) & 0xFFFFu;
    r.low = ~(0xFFFFFFFFu << (a + b)) & r.mask;
    r.high = ((0xFFFFFFFFu << (a + b)) | (1u << a)) & r.mask;
}

// The clamp applied before each bit of a record with a non-zero counter. low and high are
// already multiples of 1 << a; when low lies above high (a + b >= 16) everything below low
// is raised to low and everything else lowered to high.
constexpr uint32_t clamp_probability(const model_record& r, uint32_t p) {
    if (p < r.low) return r.low;
    if (p > r.high) return r.high;
    return p & r.mask;
}

// Probability after coding one bit. Both updates keep p within 1 .. 0xFFFF.
constexpr uint32_t adapt_one(uint32_t p, uint32_t rate, uint32_t mask) {
    return p + (((0x10000u - p) >> rate) & mask);
}
constexpr uint32_t adapt_zero(uint32_t p, uint32_t rate, uint32_t mask) {
    return p - ((p >> rate) & mask);
}

// Size of the lower (bit 1) part of the range; the 32 x 16-bit product needs 48 bits.
constexpr uint32_t split_bound(uint32_t range, uint32_t range_mask, uint32_t p) {
    return static_cast<uint32_t>((uint64_t{range & range_mask} * p) >> 16);
}

// Control byte of a tree decode: bits 0-3 the number of bits n, bits 4-7 the record-advance
// mask g. After a bit with `remaining` bits still to code, the next record takes over when
// (remaining & g) == 0.
constexpr uint32_t control_bits(uint8_t control) {
    return control & 15u;
}
constexpr uint32_t control_group(uint8_t control) {
    return control >> 4;
}
constexpr bool record_advances(uint32_t remaining, uint8_t control) {
    return (remaining & control_group(control)) == 0;
}

// The low n bits of value in reverse order (n >= 1).
constexpr uint32_t reverse_bits(uint32_t value, uint32_t n) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < n; ++i, value >>= 1) r = (r << 1) | (value & 1);
    return r;
}
