/*
 * Turns the model's current probabilities into costs by taking the same decisions as the coding
 * templates and summing prices instead of emitting bits. prices_init stores the layout and
 * probability pointers, then builds the length, distance and aligned tables. Those are snapshots,
 * and prices_refresh rebuilds one once its use counter reaches its threshold. Literals and repeat
 * heads are priced from the live probabilities on each call. A change to how a symbol is coded
 * needs the matching change here.
 */
#include "pack/encoder/method89_prices.h"

#include <cmath>

using namespace method89;

const std::array<uint16_t, 4096> bit_price_table = [] {
    std::array<uint16_t, 4096> t{};
    for (uint32_t i = 0; i < t.size(); ++i) {
        // Each entry prices the centre of its 16 probabilities, which keeps log2 away from zero:
        // entry 0 costs 13 bits, or 208 units, and entry 2048, about one half, costs 16.
        const double p = (i * 16.0 + 8.0) / 65536.0;
        t[i] = static_cast<uint16_t>(std::lround(-std::log2(p) * (1u << price_shift)));
    }
    return t;
}();

namespace {

// Bits between two table rebuilds: often enough to follow the probabilities, rarely enough
// to cost little next to the coding itself.
constexpr uint32_t length_refresh = 64;
constexpr uint32_t distance_refresh = 128;
constexpr uint32_t aligned_refresh = 16;

// Price of the low n bits of `bits` through a tree from node 1, most significant first.
uint32_t price_tree(const uint16_t* probs, uint32_t start, uint32_t n, uint32_t bits) {
    uint32_t price = 0, v = 1;
    while (n-- != 0) {
        const uint32_t bit = (bits >> n) & 1;
        // Node v is stored at start + v - 1. For n = 3 and bits = 5 the walk visits nodes 1, 3 and
        // 6.
        price += price_bit(probs[start + v - 1], bit);
        v = 2 * v + bit;
    }
    return price;
}

uint32_t price_direct(uint32_t n) {
    return n << price_shift;
}

}  // namespace

void prices_init(method89_prices& pr, const method89_layout& l, const uint16_t* probs) {
    pr.layout = &l;
    // Kept as a pointer, so the array must outlive pr, and later rebuilds read its current values.
    pr.probs = probs;
    pr.ps_count = 1u << l.pb;
    pr.length.assign(2 * pr.ps_count * priced_count_slots, 0);
    prices_update_lengths(pr);
    prices_update_distances(pr);
    prices_update_aligned(pr);
}

void prices_update_lengths(method89_prices& pr) {
    const method89_layout& l = *pr.layout;
    const uint16_t* p = pr.probs;
    pr.length_uses = 0;
    for (uint32_t w = 0; w < 2; ++w) {
        const uint32_t choice0 = price_bit(p[length_choice(w)], l.f ^ 1);
        const uint32_t choice1 = price_bit(p[length_choice(w)], l.f);
        const uint32_t mid = choice1 + price_bit(p[length_choice2(w)], l.f ^ 1);
        const uint32_t high = choice1 + price_bit(p[length_choice2(w)], l.f);
        // The high tree is not split by position state, so its prices are worked out once per w
        // and copied into each row.
        uint32_t high_tree[priced_count_max - 17];
        for (uint32_t c = 18; c <= priced_count_max; ++c) {
            const uint32_t len = c - min_copy;
            if (len + high_length_bias <= high_length_last) {
                high_tree[c - 18] =
                    high + price_tree(p, high_length(w), 8, len + high_length_bias - 256);
            } else {
                // Escapes of counts up to the priced maximum: k is 1 or 2.
                const uint32_t n = len - escape_bias;
                // Count 273 gives len 271, n = 8, m = 4, k = 2: the escape symbol, 2 bits for m,
                // then the 3 bits of n below its leading 1.
                const uint32_t m = 32 - static_cast<uint32_t>(__builtin_clz(n));
                const uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(m));
                uint32_t price =
                    high + price_tree(p, high_length(w), 8, high_length_last + k - 256);
                if (adaptive(l.variant) && k <= escape_tree_max_k)
                    price += price_tree(p, escape_tree(k), k, m);
                else
                    price += price_direct(k);
                high_tree[c - 18] = price + price_direct(m - 1);
            }
        }
        for (uint32_t ps = 0; ps < pr.ps_count; ++ps) {
            uint32_t* row = &pr.length[(w * pr.ps_count + ps) * priced_count_slots];
            // A copy covers at least two bytes, so counts 0 and 1 are priced out of reach.
            row[0] = row[1] = price_infinite;
            for (uint32_t len = 0; len < 8; ++len)
                row[len + 2] = choice0 + price_tree(p, low_length(ps, w), 3, len);
            for (uint32_t len = 8; len < 16; ++len)
                row[len + 2] = mid + price_tree(p, mid_length(ps, w), 3, len - 8);
            for (uint32_t c = 18; c <= priced_count_max; ++c) row[c] = high_tree[c - 18];
        }
    }
}

void prices_update_distances(method89_prices& pr) {
    const uint16_t* p = pr.probs;
    pr.distance_uses = 0;
    for (uint32_t ls = 0; ls < 4; ++ls) {
        for (uint32_t slot = 0; slot < 64; ++slot) {
            // Must be filled before the loop below, which adds these slot prices into
            // small_distance.
            pr.slot[ls][slot] = price_tree(p, distance_slot_tree(ls), 6, slot);
        }
    }
    for (uint32_t d = 0; d < 128; ++d) {
        const uint32_t slot = distance_slot(d);
        uint32_t low_price = 0;
        if (slot >= 4) {
            const uint32_t nb = slot_bits(slot);
            // The low bits are coded lowest first, hence the reversal; slots below 4 have none.
            low_price = price_tree(p, low_distance_tree(nb, slot & 1), nb,
                                   reverse_bits(d - slot_base(slot), nb));
        }
        for (uint32_t ls = 0; ls < 4; ++ls)
            pr.small_distance[ls][d] = pr.slot[ls][slot] + low_price;
    }
}

void prices_update_aligned(method89_prices& pr) {
    const uint32_t ab = aligned_bits(pr.layout->variant);
    pr.aligned_uses = 0;
    // Reversed while building, so that price_distance can index with the plain low bits.
    for (uint32_t low = 0; low < (1u << ab); ++low)
        pr.aligned[low] = price_tree(pr.probs, aligned_tree, ab, reverse_bits(low, ab));
}

void prices_refresh(method89_prices& pr) {
    if (pr.length_uses >= length_refresh) prices_update_lengths(pr);
    if (pr.distance_uses >= distance_refresh) prices_update_distances(pr);
    if (pr.aligned_uses >= aligned_refresh) prices_update_aligned(pr);
}

uint32_t price_literal_bits(const method89_prices& pr, uint32_t k, uint32_t byte, bool matched,
                            uint32_t match_byte) {
    const method89_layout& l = *pr.layout;
    // sym holds a leading 1 and the bits still to code: sym >> 8 is the tree node, bit 7 the
    // next bit; eight shifts take it past 0xFFFF.
    uint32_t sym = byte | 0x100, price = 0;
    if (matched) {
        // Entry of node v and match bit m: matched[2 v + m].
        const uint16_t* mt = pr.probs + matched_tree(l.lc, l.lp, k) - 2;
        uint32_t mb = match_byte;
        do {
            const uint32_t bit = (sym >> 7) & 1, mbit = (mb >> 7) & 1;
            price += price_bit(mt[2 * (sym >> 8) + mbit], bit);
            sym <<= 1;
            mb <<= 1;
            // The differing bit itself is priced from the matched entries, and sym has already
            // moved on, so the plain loop resumes at the next bit. Byte 0xA5 against 0x85 takes
            // three matched bits, then five plain ones from node 13. If all eight agree, sym has
            // reached 0x10000 and the plain loop does nothing.
            if (bit != mbit) break;
        } while (sym < 0x10000);
    }
    const uint16_t* lt = pr.probs + literal_tree(k) - 1;
    for (; sym < 0x10000; sym <<= 1) price += price_bit(lt[sym >> 8], (sym >> 7) & 1);
    return price;
}

uint32_t price_repeat_head(const method89_prices& pr, uint32_t s, uint32_t ps, uint32_t index) {
    const uint32_t f = pr.layout->f;
    const uint16_t* p = pr.probs;
    uint32_t price = price_bit(p[is_repeat(s)], f);
    // Only repeat 0 carries the bit that tells it from the short repeat.
    if (index == 0)
        return price + price_bit(p[repeat0_choice(s)], f ^ 1) + price_bit(p[long_repeat(ps, s)], 1);
    price += price_bit(p[repeat0_choice(s)], f);
    if (index == 1) return price + price_bit(p[repeat1_choice(s)], f ^ 1);
    price += price_bit(p[repeat1_choice(s)], f);
    if (index == 2) return price + price_bit(p[repeat2_choice(s)], f ^ 1);
    price += price_bit(p[repeat2_choice(s)], f);
    if (adaptive(pr.layout->variant)) price += price_bit(p[marker_entry], 1);
    return price;
}

uint32_t price_short_repeat(const method89_prices& pr, uint32_t s, uint32_t ps) {
    const uint16_t* p = pr.probs;
    // Differs from repeat 0 only in the last bit, and no length follows. At even odds this comes
    // to 3 bits, or 48 units.
    return price_bit(p[is_repeat(s)], pr.layout->f) +
           price_bit(p[repeat0_choice(s)], pr.layout->f ^ 1) + price_bit(p[long_repeat(ps, s)], 0);
}
