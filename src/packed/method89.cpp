// Method 0x89: an LZ77 model with literal trees, twelve states, four repeat distances,
// three-level lengths and distance slots, coded bit by bit by the range decoder.
#include "packed/method89.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "packed/lz_copy.h"
#include "packed/range_decoder.h"

using namespace method89;

namespace {

// The coding steps of the decode loop. A record that can take its next bits as a run
// (runs_for) and whose entries lie within its bounds codes them inline with its parameters
// held and without the clamp. Otherwise (the clamp is needed, or a re-tune falls among the
// bits) the step goes out of line: the careful ways are rare, and inlined at every step they
// made the decode loop too large for the instruction caches. Variant 1's records are all
// fixed_record.

// The coder registers and the value of a step taken out of line, both passed back by value.
struct coded {
    range_decoder rc;
    uint32_t value;
};

// One decision bit, out of line: clamped, or with a re-tune due.
[[gnu::noinline]] coded careful_bit(range_decoder rc, model_block& mb, uint16_t& prob, uint32_t j) {
    model_record& r = mb.records[j];
    if (runs_for(r, 1)) {
        --r.counter;
        const uint32_t b = code_bit<true>(rc, mb, prob, clamp_probability(r, prob), r.rate, r.mask);
        return {rc, b};
    }
    const uint32_t b = decode_bit<true>(rc, mb, prob, j);
    return {rc, b};
}

// One decision bit with entry `prob` and record j.
template <bool A>
PACKED_HOT uint32_t bit(range_decoder& rc, model_block& mb, uint16_t& prob, uint32_t j) {
    if constexpr (A) {
        model_record& r = mb.records[j];
        if (runs_for(r, 1) && r.entries == entries_within) [[likely]] {
            --r.counter;
            return code_bit<true>(rc, mb, prob, prob, r.rate, r.mask);
        }
        const coded c = careful_bit(rc, mb, prob, j);
        rc = c.rc;
        return c.value;
    }
    return decode_bit<A>(rc, mb, prob, j);
}

// n bits of a tree from `node` through record j alone, out of line: clamped, or with a
// re-tune due among them.
[[gnu::noinline]] coded careful_tree(range_decoder rc, model_block& mb, uint16_t* base,
                                     uint32_t node, uint32_t n, uint32_t j) {
    model_record& r = mb.records[j];
    if (runs_for(r, n)) {
        r.counter -= static_cast<int32_t>(n);
        const model_record held = r;
        node = tree_run<true, true>(rc, mb, base, node, n, held);
        return {rc, node};
    }
    for (uint32_t i = 0; i < n; ++i) node = 2 * node + decode_bit<true>(rc, mb, base[node], j);
    return {rc, node};
}

// n bits of a tree from `node` through record j alone; node v uses base[v].
template <bool A>
PACKED_HOT uint32_t tree(range_decoder& rc, model_block& mb, uint16_t* base, uint32_t node,
                         uint32_t n, uint32_t j) {
    if constexpr (!A) {
        return tree_run<false, false>(rc, mb, base, node, n, fixed_record);
    } else {
        model_record& r = mb.records[j];
        if (runs_for(r, n) && r.entries == entries_within) [[likely]] {
            r.counter -= static_cast<int32_t>(n);
            const model_record held = r;
            return tree_run<true, false>(rc, mb, base, node, n, held);
        }
        const coded c = careful_tree(rc, mb, base, node, n, j);
        rc = c.rc;
        return c.value;
    }
}

// A tree of the table at `start` (start node 1) with n bits.
template <bool A>
PACKED_HOT uint32_t table_tree(range_decoder& rc, model_block& mb, uint32_t start, uint32_t n,
                               uint32_t j) {
    return tree<A>(rc, mb, mb.table + start - 1, 1, n, j);
}

// Literal bits from bit `done` (0 to 7) of the byte to its end, from the tree whose node v
// uses base[v]. With Split the bits go in groups of 2^shift (4, 2 or 1) to the literal
// records 24, 25, ...; without it record 24 takes all 8.
template <bool A, bool Split>
PACKED_HOT uint32_t literal_bits(range_decoder& rc, model_block& mb, uint16_t* base, uint32_t node,
                                 uint32_t done, uint32_t shift) {
    if constexpr (!Split) {
        return tree<A>(rc, mb, base, node, 8 - done, literal_record);
    } else {
        const uint32_t per = 1u << shift;
        while (done < 8) {
            uint32_t n = per - (done & (per - 1));
            node = tree<A>(rc, mb, base, node, n, literal_record + (done >> shift));
            done += n;
        }
        return node;
    }
}

// A whole matched literal in one loop of 8 steps, for a literal split into no groups when
// neither the matched-literal record `rm` nor the literal record `rl` re-tunes within the byte
// or needs the clamp. Each step branches on whether the bits so far agree with the match
// byte; the branch changes its way once, after the first difference, and the loop always
// runs 8 steps, so that the rest of the byte costs no second misprediction at its end.
// `agreed` is set to the number of bits coded with rm.
template <bool A>
PACKED_HOT uint32_t matched_literal_run(range_decoder& rc, model_block& mb, uint16_t* plain,
                                        uint16_t* entries, uint32_t match_byte,
                                        const model_record& rm, const model_record& rl,
                                        uint32_t& agreed) {
    const uint32_t ahead_bits = match_byte << 1;  // bit i is match bit i - 1
    uint32_t node = 1, count = 0;
    bool agree = true;
    uint32_t p = entries[(match_byte >> 7) & 1];
#pragma GCC unroll 8
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t i = 7 - k, mbit = (match_byte >> i) & 1;
        if (agree) {
            // The matched entries of both children and the plain entry of the child that
            // differs, loaded before the bit is known; after the last bit there is none.
            const uint32_t ahead = i != 0 ? 4 * node - 2 + ((ahead_bits >> i) & 1) : 0;
            const uint32_t c0 = entries[ahead], c1 = entries[ahead + 2];
            const uint32_t other = i != 0 ? plain[2 * node + (mbit ^ 1)] : 0;
            const uint32_t bit =
                run_bit<A, false>(rc, mb, entries[2 * (node - 1) + mbit], p, rm, c1, c0);
            node = 2 * node + bit;
            ++count;
            if (bit != mbit) {
                agree = false;
                p = other;
            }
        } else {
            const uint32_t c0 = i != 0 ? plain[2 * node] : 0;
            const uint32_t c1 = i != 0 ? plain[2 * node + 1] : 0;
            node = 2 * node + run_bit<A, false>(rc, mb, plain[node], p, rl, c1, c0);
        }
    }
    agreed = count;
    return node & 0xFF;
}

// A matched literal bit by bit: while the bits agree with the byte at rep0 they come from
// the matched-literal entries and slot 2; from the first difference on, from K's ordinary
// tree with the literal record the plain decode would have reached.
template <bool A, bool Split>
PACKED_HOT uint32_t matched_literal_bits(range_decoder& rc, model_block& mb, uint32_t tree_start,
                                         uint32_t matched, uint32_t shift, uint32_t match_byte) {
    const uint32_t j = mb.slots[slot_matched_literal];
    uint16_t* const entries = mb.table + matched;
    uint32_t node = 1, i = 8, bit, mbit;
    // Up to 8 bits while they agree with the match byte.
    auto agreeing = [&](auto clamp, const model_record& m) __attribute__((always_inline)) {
        // As in tree_run, the entries the next bit may use are loaded before this bit is
        // known; after the last bit there is none, and entry 0 stands in.
        const uint32_t ahead_bits = match_byte << 1;  // bit i is match bit i - 1
        uint32_t p = entries[(match_byte >> 7) & 1];
        do {
            --i;
            mbit = (match_byte >> i) & 1;
            uint32_t ahead = i != 0 ? 4 * node - 2 + ((ahead_bits >> i) & 1) : 0;
            uint32_t c0 = entries[ahead], c1 = entries[ahead + 2];
            bit = run_bit<A, decltype(clamp)::value>(rc, mb, entries[2 * (node - 1) + mbit], p, m,
                                                     c1, c0);
            node = 2 * node + bit;
        } while (bit == mbit && i != 0);
    };
    if constexpr (!A) {
        agreeing(std::false_type{}, fixed_record);
    } else {
        model_record& r = mb.records[j];
        if (runs_for(r, 8)) {
            const model_record held = r;
            if (held.entries == entries_within)
                agreeing(std::false_type{}, held);
            else
                agreeing(std::true_type{}, held);
            r.counter -= static_cast<int32_t>(8 - i);
        } else {
            do {
                --i;
                mbit = (match_byte >> i) & 1;
                bit = decode_bit<A>(rc, mb, entries[2 * (node - 1) + mbit], j);
                node = 2 * node + bit;
            } while (bit == mbit && i != 0);
        }
    }
    if (i != 0)
        node = literal_bits<A, Split>(rc, mb, mb.table + (tree_start - 1), node, 8 - i, shift);
    return node & 0xFF;
}

// A matched literal of one literal record bit by bit, out of line: a re-tune falls within the
// byte, or the clamp is needed.
[[gnu::noinline]] coded careful_matched_literal(range_decoder rc, model_block& mb,
                                                uint32_t tree_start, uint32_t matched,
                                                uint32_t match_byte) {
    const uint32_t byte =
        matched_literal_bits<true, false>(rc, mb, tree_start, matched, 0, match_byte);
    return {rc, byte};
}

// The literal after a match. Without a split of the literal records, the whole byte goes in
// one run of 8 steps when no re-tune or clamp stands in its way.
template <bool A, bool Split>
PACKED_HOT uint32_t decode_matched_literal(range_decoder& rc, model_block& mb, uint32_t tree_start,
                                           uint32_t matched, uint32_t shift, uint32_t match_byte) {
    if constexpr (Split) {
        return matched_literal_bits<A, Split>(rc, mb, tree_start, matched, shift, match_byte);
    } else {
        uint16_t* const entries = mb.table + matched;
        uint16_t* const plain = mb.table + (tree_start - 1);
        uint32_t agreed;
        if constexpr (!A) {
            return matched_literal_run<A>(rc, mb, plain, entries, match_byte, fixed_record,
                                          fixed_record, agreed);
        } else {
            model_record &rm = mb.records[mb.slots[slot_matched_literal]],
                         &rl = mb.records[literal_record];
            if (runs_for(rm, 8) && runs_for(rl, 8) && rm.entries == entries_within &&
                rl.entries == entries_within) [[likely]] {
                const model_record held_m = rm, held_l = rl;
                const uint32_t byte = matched_literal_run<A>(rc, mb, plain, entries, match_byte,
                                                             held_m, held_l, agreed);
                rm.counter -= static_cast<int32_t>(agreed);
                rl.counter -= static_cast<int32_t>(8 - agreed);
                return byte;
            }
            const coded c = careful_matched_literal(rc, mb, tree_start, matched, match_byte);
            rc = c.rc;
            return c.value;
        }
    }
}

// reverse_bits for n <= 6, by table: the low distance bits come in reverse order.
constexpr auto reversed6 = [] {
    std::array<uint8_t, 64> r{};
    for (uint32_t v = 0; v < 64; ++v) r[v] = static_cast<uint8_t>(reverse_bits(v, 6));
    return r;
}();
PACKED_HOT uint32_t reverse_low_bits(uint32_t value, uint32_t n) {
    return reversed6[value & 63] >> (6 - n);
}

// Length value len (copy count len + 2), w = 0 for a new match, 1 for a repeat. An escape
// can ask for more than 32 bits; the value then saturates, far above any unpacked size.
template <bool A>
PACKED_HOT uint64_t decode_length(range_decoder& rc, model_block& mb, uint32_t ps, uint32_t w) {
    constexpr uint32_t F = decision_f(A ? 5 : 1);
    const uint8_t* sl = mb.slots;
    uint16_t* t = mb.table;
    if (bit<A>(rc, mb, t[length_choice(w)], sl[slot_length_choice]) != F)
        return table_tree<A>(rc, mb, low_length(ps, w), 3, sl[slot_low_length]) & 7;
    if (bit<A>(rc, mb, t[length_choice2(w)], sl[slot_length_choice]) != F)
        return table_tree<A>(rc, mb, mid_length(ps, w), 3, sl[slot_mid_length]);
    uint32_t r = table_tree<A>(rc, mb, high_length(w), 8, sl[slot_high_length]);
    if (r <= high_length_last) return r - high_length_bias;
    uint32_t k = r - high_length_last;  // 1 .. 7
    uint32_t m = A && k <= escape_tree_max_k
                     ? table_tree<A>(rc, mb, escape_tree(k), k, sl[slot_length_escape])
                     : decode_direct(rc, mb, k, 1);
    constexpr uint64_t saturated = uint64_t{1} << 40;
    uint64_t n = 1;
    for (uint32_t i = m - 1; i > 0; --i) n = std::min(2 * n + decode_direct_bit(rc, mb), saturated);
    return n + escape_bias;
}

// Distance value D of a new match (the distance is D + 1, 32-bit: D = 2^32 - 1 wraps to the
// distance 0, which the copy check rejects).
template <bool A>
PACKED_HOT uint32_t decode_distance(range_decoder& rc, model_block& mb, uint64_t len) {
    const uint8_t* sl = mb.slots;
    uint32_t ls = len < 3 ? static_cast<uint32_t>(len) : 3;
    uint32_t slot = table_tree<A>(rc, mb, distance_slot_tree(ls), 6,
                                  sl[ls < 3 ? slot_distance : slot_distance_long]) &
                    63;
    if (slot < 4) return slot;
    uint32_t nb = slot_bits(slot), d = slot_base(slot);
    if (slot < first_aligned_slot) {
        uint32_t low = table_tree<A>(rc, mb, low_distance_tree(nb, slot & 1), nb,
                                     sl[nb < 4 ? slot_low_distance : slot_mid_distance]);
        return d + reverse_low_bits(low, nb);
    }
    constexpr uint32_t ab = aligned_bits(A ? 5 : 1);
    if (nb > ab) d += decode_direct(rc, mb, nb - ab, 0) << ab;
    uint32_t low = table_tree<A>(rc, mb, aligned_tree, ab, sl[slot_aligned]);
    return d + reverse_low_bits(low, ab);
}

// The rest of a long match from 16 or more back, out of line: inlined into the symbol loop,
// the copy's pointers went through the stack on every chunk.
[[gnu::noinline]] void copy_long_match(uint8_t* op, const uint8_t* src, const uint8_t* stop) {
    copy_chunks<16>(op, src, stop);
}

// A match of the whole decode (put_match's checks and result). A match from 16 or more back
// with room for wide copies takes two chunks of 16 bytes, and its rest, when longer, goes out
// of line.
PACKED_HOT bool put_whole_match(uint8_t* out, uint8_t*& op, uint8_t* end, uint64_t dist,
                                uint64_t n) {
    if (dist - 1 >= static_cast<uint64_t>(op - out)) return false;
    const size_t room = static_cast<size_t>(end - op);
    if (dist >= 16 && n + wide_match_room <= room) [[likely]] {
        const uint8_t* src = op - dist;
        // The second chunk may read what the first wrote (dist < 32): it comes after it.
        std::memcpy(op, src, 16);
        std::memcpy(op + 16, src + 16, 16);
        if (n > 32) copy_long_match(op + 32, src + 32, op + n);
        op += n;
        return true;
    }
    op = copy_match(op, static_cast<size_t>(dist), n < room ? static_cast<size_t>(n) : room, room);
    return true;
}

// The last byte of a copy from distance dist that ended at op, read from its source: the
// same value, without waiting for the copy's own stores. The copy wrote at least one byte.
PACKED_HOT uint32_t after_copy(const uint8_t* op, uint32_t dist) {
    return op[-1 - static_cast<ptrdiff_t>(dist)];
}

// Bounds of a decode in pieces: out[0] holds stream position `base`; distances above `reach`
// fail; without `final` the input must keep method89_symbol_input bytes for each symbol.
struct piece_bounds {
    uint32_t base = 0;
    uint32_t reach = 0;
    bool final = true;
};

// The copy of a match in a decode in pieces: as much as the room holds, the rest left in
// `pending`. Distances count from the last `reach` bytes only.
PACKED_HOT bool put_piece_match(uint8_t* out, uint8_t*& op, uint8_t* end, uint32_t reach,
                                uint64_t dist, uint64_t n, uint64_t& pending) {
    uint8_t* const from = static_cast<size_t>(op - out) > reach ? op - reach : out;
    uint8_t* const before = op;
    if (!put_match(from, op, end, dist, n)) return false;
    pending = n - static_cast<uint64_t>(op - before);
    return true;
}

// The symbol loop. Every write goes through put_match or the literal store, both reached only
// when no failure is pending, so a failed re-tune or a stream read past its end writes nothing.
//
// Whole (Resumable false): decodes the stream from its start into [out, end), d the starting
// point. In pieces: goes on from d, writing from op, and stores where it stopped in d and op;
// 0 when op reached end, 1 when the input ran short.
template <bool A, bool Split, bool Resumable>
int decode_body(method89_point& d, model_block& mb, const properties& p, uint8_t* const out,
                uint8_t*& op_io, uint8_t* const end, const piece_bounds& b) {
    constexpr uint32_t F = decision_f(A ? 5 : 1);
    uint16_t* const t = mb.table;
    const uint8_t* const sl = mb.slots;
    const uint32_t lc = p.digits.lc, lp = p.digits.lp, pb_mask = (1u << p.digits.pb) - 1;
    // Literal bits per record: 2^shift.
    const uint32_t shift = static_cast<uint32_t>(std::countr_one(control_group(p.literal_control)));
    const uint32_t matched_base = matched_tree(lc, lp, 0);
    range_decoder rc = d.rc;
    uint8_t* op = op_io;
    // Indexed by constants only, so that the distances stay in registers.
    uint32_t s = d.state, rep[repeat_count];
    for (uint32_t i = 0; i < repeat_count; ++i) rep[i] = d.rep[i];
    bool after_match = d.after_match;  // the next literal is a matched literal
    uint64_t pending = 0;
    [[maybe_unused]] auto stop = [&](int result) {
        d = {rc, s, {rep[0], rep[1], rep[2], rep[3]}, after_match, pending};
        op_io = op;
        return result;
    };

    if (!Resumable || b.base + static_cast<uint32_t>(op - out) == 0) {
        // The stream may not begin with a match.
        PACKED_CHECK(bit<A>(rc, mb, t[is_match(0, 0)], sl[slot_match_first]) != F);
        uint32_t byte = literal_bits<A, Split>(rc, mb, t + literal_tree(0) - 1, 1, 0, shift) & 0xFF;
        PACKED_CHECK(!mb.failed);
        *op++ = static_cast<uint8_t>(byte);
    }
    if constexpr (Resumable) {
        if (d.pending != 0)
            PACKED_CHECK(put_piece_match(out, op, end, b.reach, rep[0], d.pending, pending));
    }
    // The byte before op, held here rather than read back from what was just written.
    uint32_t prev = op[-1];
    while (op != end) {
        if constexpr (Resumable) {
            if (!b.final && mb.in_end - rc.in < static_cast<ptrdiff_t>(method89_symbol_input))
                return stop(1);
        }
        uint32_t pos = static_cast<uint32_t>(op - out);
        if constexpr (Resumable) pos += b.base;
        uint32_t ps = pos & pb_mask;
        if (bit<A>(rc, mb, t[is_match(ps, s)], sl[s == 0 ? slot_match_first : slot_match]) != F) {
            uint32_t k = literal_context(prev, pos, lc, lp);
            s = state_after_literal[s];
            uint32_t byte;
            if (!after_match) {
                byte = literal_bits<A, Split>(rc, mb, t + literal_tree(k) - 1, 1, 0, shift) & 0xFF;
            } else {
                // rep0 passed the copy check of the match before, so it lies within pos (in
                // pieces, within the reach that the window keeps).
                byte = decode_matched_literal<A, Split>(rc, mb, literal_tree(k),
                                                        matched_base + 512 * k, shift,
                                                        op[-static_cast<ptrdiff_t>(rep[0])]);
                after_match = false;
            }
            PACKED_CHECK(!mb.failed);
            *op++ = static_cast<uint8_t>(byte);
            prev = byte;
            continue;
        }
        after_match = true;
        uint64_t len;
        if (bit<A>(rc, mb, t[is_repeat(s)], sl[slot_repeat]) != F) {
            len = decode_length<A>(rc, mb, ps, 0);
            s = state_after_match(s);
            push_distance(rep, decode_distance<A>(rc, mb, len) + 1);
        } else {
            if (bit<A>(rc, mb, t[repeat0_choice(s)], sl[slot_repeat]) != F) {
                // The long-repeat bit is 1 for a long repeat of rep0, 0 for one byte.
                if (bit<A>(rc, mb, t[long_repeat(ps, s)], sl[slot_repeat]) == 0) {
                    s = state_after_short_repeat(s);
                    PACKED_CHECK(!mb.failed);
                    if constexpr (Resumable)
                        PACKED_CHECK(put_piece_match(out, op, end, b.reach, rep[0], 1, pending));
                    else
                        PACKED_CHECK(put_whole_match(out, op, end, rep[0], 1));
                    prev = after_copy(op, rep[0]);
                    continue;
                }
            } else if (bit<A>(rc, mb, t[repeat1_choice(s)], sl[slot_repeat]) != F) {
                promote_distance(rep, 1);
            } else if (bit<A>(rc, mb, t[repeat2_choice(s)], sl[slot_repeat]) != F) {
                promote_distance(rep, 2);
            } else {
                // The marker bit must be 1 (variants 5 and 9).
                if constexpr (A)
                    PACKED_CHECK(decode_bit<A>(rc, mb, t[marker_entry], marker_record));
                promote_distance(rep, 3);
            }
            len = decode_length<A>(rc, mb, ps, 1);
            s = state_after_repeat(s);
        }
        PACKED_CHECK(!mb.failed);
        if constexpr (Resumable)
            PACKED_CHECK(put_piece_match(out, op, end, b.reach, rep[0], len + min_copy, pending));
        else
            PACKED_CHECK(put_whole_match(out, op, end, rep[0], len + min_copy));
        prev = after_copy(op, rep[0]);
    }
    if constexpr (Resumable) return stop(0);
    return 0;
}

// The body decoder for the variant and literal split of `p`.
template <bool Resumable>
int decode_variant(method89_point& d, model_block& mb, const properties& p, uint8_t* out,
                   uint8_t*& op, uint8_t* end, const piece_bounds& b) {
    if (!method89::adaptive(p.variant))
        return decode_body<false, false, Resumable>(d, mb, p, out, op, end, b);
    // One literal record for all 8 bits, or several.
    if (control_group(p.literal_control) == 7)
        return decode_body<true, false, Resumable>(d, mb, p, out, op, end, b);
    return decode_body<true, true, Resumable>(d, mb, p, out, op, end, b);
}

// The point at which every decode starts, after the coder has read its first bytes.
method89_point starting_point(range_decoder rc) {
    method89_point d{rc, 0, {}, false, 0};
    for (uint32_t i = 0; i < repeat_count; ++i) d.rep[i] = initial_repeat(i);
    return d;
}

struct block_free {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

int decode_method89(byte_cursor in, uint8_t* out, uint32_t size) {
    properties p;
    PACKED_CHECK(read_properties(in, p));

    std::unique_ptr<void, block_free> block(std::malloc(working_block_size(p)));
    PACKED_CHECK(block != nullptr);
    model_block& mb = start_model(block.get(), p, in.end);

    method89_point d = starting_point(start_decoder(in.pos, mb));
    uint8_t* op = out;
    return decode_variant<false>(d, mb, p, out, op, out + size, piece_bounds{});
}

bool method89_resume_begin(method89_resumable& d, byte_cursor& in, uint32_t size, uint32_t reach) {
    d = method89_resumable{};
    d.size = size;
    d.reach = reach;
    if (size == 0 || reach == 0 || !read_properties(in, d.p)) return false;
    d.block = std::malloc(working_block_size(d.p));
    if (d.block == nullptr) return false;
    start_model(d.block, d.p, in.end);
    return true;
}

resume_result method89_resume(method89_resumable& d, byte_cursor& in, bool final, uint8_t* out,
                              uint8_t*& op, uint8_t* end) {
    if (d.done == d.size) return resume_result::finished;
    model_block& mb = *static_cast<model_block*>(d.block);
    if (mb.failed) return resume_result::damaged;
    mb.in_end = in.end;
    if (!d.started) {
        if (!final && in.left() < method89_symbol_input) return resume_result::need_input;
        d.at = starting_point(start_decoder(in.pos, mb));
        d.started = true;
    } else {
        d.at.rc.in = in.pos;
    }
    if (static_cast<size_t>(end - op) > d.size - d.done) end = op + (d.size - d.done);
    if (op == end) return resume_result::output_full;
    uint8_t* const from = op;
    const piece_bounds b{d.done - static_cast<uint32_t>(op - out), d.reach, final};
    const int r = decode_variant<true>(d.at, mb, d.p, out, op, end, b);
    in.pos = d.at.rc.in;
    d.done += static_cast<uint32_t>(op - from);
    // The margin keeps a decode that may see more input from reading past what it has.
    if (r < 0 || (!final && mb.past_end != 0)) {
        mb.failed = 1;
        return resume_result::damaged;
    }
    if (d.done == d.size) return resume_result::finished;
    return r == 1 ? resume_result::need_input : resume_result::output_full;
}

void method89_resume_end(method89_resumable& d) {
    std::free(d.block);
    d.block = nullptr;
}
