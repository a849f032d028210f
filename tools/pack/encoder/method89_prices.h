// Prices of method 0x89 decisions, read from the model's own adaptive probabilities: the cost
// in 1/16 bit of each literal, length, distance and repeat as the range encoder would code it
// now. Length and distance tables are rebuilt from time to time as the probabilities move.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pack/encoder/method89_symbols.h"

constexpr uint32_t price_shift = 4;  // 16 price units per bit
constexpr uint32_t price_infinite = 0x3FFFFFFF;

// Price of a bit whose chance of being 1 is about (i * 16 + 8) / 65536.
extern const std::array<uint16_t, 4096> bit_price_table;  // small enough to stay in L1

inline uint32_t price_bit(uint32_t p, uint32_t bit) {
    return bit_price_table[(bit ? p : 0x10000u - p) >> 4];
}

// Longest copy count the tables price; longer ones are never weighed against each other.
constexpr uint32_t priced_count_max = 273;
constexpr uint32_t priced_count_slots = priced_count_max + 1;  // indexed by count

struct method89_prices {
    const method89_layout* layout = nullptr;
    const uint16_t* probs = nullptr;
    uint32_t ps_count = 0;
    // [w][ps][count], counts 2 .. priced_count_max.
    std::vector<uint32_t> length;
    uint32_t slot[4][64] = {};
    uint32_t small_distance[4][128] = {};  // distance values D < 128, slot and low bits
    uint32_t aligned[64] = {};
    uint32_t length_uses = 0, distance_uses = 0, aligned_uses = 0;
    // Added to the price of every symbol for the time the decoder spends on it.
    uint32_t symbol_price = 0;
};

void prices_init(method89_prices& pr, const method89_layout& l, const uint16_t* probs);
void prices_update_lengths(method89_prices& pr);
void prices_update_distances(method89_prices& pr);
void prices_update_aligned(method89_prices& pr);

// Rebuilds the tables whose inputs have moved enough since their last build.
void prices_refresh(method89_prices& pr);

// Prices of the copy counts of a match (w = 0) or repeat (w = 1) at position state ps.
inline const uint32_t* length_row(const method89_prices& pr, uint32_t w, uint32_t ps) {
    return &pr.length[(w * pr.ps_count + ps) * priced_count_slots];
}
inline uint32_t price_length(const method89_prices& pr, uint32_t w, uint32_t ps, uint32_t count) {
    return length_row(pr, w, ps)[count];
}

// Price of the distance of a new match of `count` bytes at distance `dist`.
inline uint32_t price_distance(const method89_prices& pr, uint32_t count, uint32_t dist) {
    const uint32_t ls = method89::length_state(count - method89::min_copy);
    const uint32_t d = dist - 1;
    if (d < 128) return pr.small_distance[ls][d];
    const uint32_t slot = method89::distance_slot(d);
    const uint32_t ab = method89::aligned_bits(pr.layout->variant);
    return pr.slot[ls][slot] + ((method89::slot_bits(slot) - ab) << price_shift) +
           pr.aligned[d & ((1u << ab) - 1)];
}

// Price of the bits of a literal after its is-match bit: plain, or guided by the match byte.
uint32_t price_literal_bits(const method89_prices& pr, uint32_t k, uint32_t byte, bool matched,
                            uint32_t match_byte);

// Every symbol begins with its is-match bit, whose price therefore carries the symbol price.
inline uint32_t price_is_match(const method89_prices& pr, uint32_t ps, uint32_t s, bool match) {
    const method89_layout& l = *pr.layout;
    return pr.symbol_price + price_bit(pr.probs[method89::is_match(ps, s)], match ? l.f : l.f ^ 1);
}

// Literal at `pos` in state s, including the is-match bit.
inline uint32_t price_literal(const method89_prices& pr, const lz_state& st, const uint8_t* data,
                              uint32_t pos) {
    const method89_layout& l = *pr.layout;
    const uint32_t k = literal_context_at(l, data, pos);
    const bool matched = st.s >= 7;
    return price_is_match(pr, position_state(l, pos), st.s, false) +
           price_literal_bits(pr, k, data[pos], matched, matched ? data[pos - st.rep[0]] : 0);
}

// The bits after is-match for a new match (without length and distance).
inline uint32_t price_match_head(const method89_prices& pr, uint32_t s) {
    return price_bit(pr.probs[method89::is_repeat(s)], pr.layout->f ^ 1);
}

// The bits after is-match for a repeat of `index` (without its length); the short repeat
// has its own.
uint32_t price_repeat_head(const method89_prices& pr, uint32_t s, uint32_t ps, uint32_t index);
uint32_t price_short_repeat(const method89_prices& pr, uint32_t s, uint32_t ps);
