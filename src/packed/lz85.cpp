// Method 0x85: literal runs and match runs counted in unary bits, distances coded against
// four recent distances, larger values in offset varints.
#include <cassert>

#include "packed/lz_copy.h"
#include "packed/lz_methods.h"

namespace {

// Unary run counts, least significant bit of each bit byte first. The bit byte and what is
// left of it carry over from one count to the next; a new one is fetched from the input
// when a bit is needed and none is left.
//
// The unused bits sit under a marker bit, so that one word says both which bits are left and
// how many: a fresh byte b is held as b | 0x100, and the word is 1 when no bit is left.
struct run_bits {
    uint32_t bits;  // unused bits of the bit byte, next bit in bit 0, and the marker above them
};

constexpr uint32_t bit_byte_marker = 0x100;

// Index of the lowest set bit of a word that holds the marker, so is never 0: without the test
// for 0 that std::countr_zero adds on a processor it cannot assume has tzcnt.
PACKED_HOT uint32_t lowest_bit(uint32_t marked) {
    assert(marked != 0);
    return static_cast<uint32_t>(__builtin_ctz(marked));
}

// `yes` when c is 1, `no` when it is 0, by masks: the compiler keeps a select of this form
// without a branch.
PACKED_HOT uint32_t pick(uint64_t c, uint32_t yes, uint32_t no) {
    const uint32_t mask = 0u - static_cast<uint32_t>(c);
    return no ^ ((no ^ yes) & mask);
}

constexpr uint32_t unary_limit = 16;  // zero bits after which a varint holds count - 17

PACKED_HOT bool read_run_count(byte_cursor& in, run_bits& rb, uint32_t& count) {
    // A set bit below the marker ends the count within the unused bits: the usual case, with
    // at most 8 bits and no fetch.
    if (rb.bits & (rb.bits - 1)) [[likely]] {
        uint32_t used = lowest_bit(rb.bits) + 1;
        rb.bits >>= used;
        count = used;
        return true;
    }
    // All unused bits are 0 (the word is the marker alone): the count goes on in the next
    // byte, and ends there when that byte has a bit set (at most 7 + 8 zeros, below the
    // varint's 16).
    const uint32_t zeros = lowest_bit(rb.bits);
    if (in.pos != in.end && *in.pos != 0) [[likely]] {
        uint32_t b = *in.pos++ | bit_byte_marker, used = lowest_bit(b) + 1;
        count = zeros + used;
        rb.bits = b >> used;
        return true;
    }
    // The next byte is 0 as well, or the input has ended: zeros + 8 of them, fewer than 16,
    // so the count ends in the byte after it, or reaches 16 zeros there and goes on in a
    // varint (long literal runs, the usual case here). Without that byte the stream is cut.
    assert(zeros < 8);  // a byte is fetched only when a bit is needed
    if (in.left() < 2) return false;
    const uint32_t need = unary_limit - 8 - zeros;  // zeros still to come, 1 to 8
    const uint32_t b = in.pos[1] | bit_byte_marker;
    in.pos += 2;
    if (b & ((1u << need) - 1)) {
        uint32_t used = lowest_bit(b) + 1;
        count = zeros + 8 + used;
        rb.bits = b >> used;
        return true;
    }
    rb.bits = b >> need;
    uint32_t v;
    if (!read_varint(in, v)) return false;
    count = v + unary_limit + 1;  // v < 2^31: no wrap
    return true;
}

}  // namespace

int decode_lz85(byte_cursor in, uint8_t* out, uint32_t size) {
    uint8_t* op = out;
    uint8_t* const end = out + size;
    // The recent distances, r0 the most recent; kept in scalars so they stay in registers.
    uint32_t r0 = 1, r1 = 2, r2 = 3, r3 = 4;
    run_bits rb{1};
    for (;;) {
        uint32_t literals, matches;
        PACKED_CHECK(read_run_count(in, rb, literals));
        if (literals <= 16 && has_short_literals_room(in, op, end)) {
            put_short_literals(in, op, end, literals);
        } else {
            PACKED_CHECK(put_literals(in, op, end, literals));
            if (op == end) return 0;
        }
        PACKED_CHECK(read_run_count(in, rb, matches));
        for (; matches != 0; --matches) {
            // Tag: bit 0 set: distance code in bits 1-3; clear: bits 1-3 + 8 (e + 1) with an
            // offset varint e. Bits 4-7: length minus 1, 0 for an offset varint of length
            // minus 17. Codes and lengths are formed in 64 bits, without wrapping.
            //
            // Codes 0 to 3 reuse a recent distance, which moves to the front; a new distance
            // (code 4 and up) enters at the front and the oldest drops out. Codes 4 and 5 are
            // relative to the most recent distance in 32-bit arithmetic, so a result of 0 or
            // "negative" fails put_match, which ends the decode before a bad distance could
            // be used.
            PACKED_CHECK(in.pos != in.end);
            uint32_t tag = *in.pos++, v;
            uint64_t code = (tag >> 1) & 7, dist;
            if (!(tag & 1)) {
                // A code of 8 or more, the usual kind: a new distance of 3 or more.
                PACKED_CHECK(read_offset_varint(in, v));
                dist = code + 8 * (uint64_t{v} + 1) - 5;
                r3 = r2;
                r2 = r1;
                r1 = r0;
            } else {
                // Codes 0 to 3 by selects: text with repeats mixes them too evenly for a
                // predictor, and they lengthen only the chain of recent distances, which no
                // read of the input waits on.
                if (code < 4) [[likely]] {
                    dist = pick(code >= 2, pick(code & 1, r3, r2), pick(code & 1, r1, r0));
                    r3 = pick(code == 3, r2, r3);
                    r2 = pick(code >= 2, r1, r2);
                    r1 = pick(code >= 1, r0, r1);
                } else {
                    uint32_t delta = 0;
                    if (code <= 5) PACKED_CHECK(read_offset_varint(in, delta));
                    dist = code == 4   ? uint64_t{r0 + delta + 1}
                           : code == 5 ? uint64_t{r0 - delta - 1}
                                       : code - 5;
                    r3 = r2;
                    r2 = r1;
                    r1 = r0;
                }
            }
            r0 = static_cast<uint32_t>(dist);
            uint64_t len = (tag >> 4) + 1;
            if (len != 1) [[likely]] {
                // 2 to 16 bytes, most matches: one chunk from 16 back or further. The four
                // chunks of a longer match cost more here than the branch on the form, which
                // the length nibble takes anyway.
                if (static_cast<size_t>(end - op) >= short_match_room) [[likely]] {
                    PACKED_CHECK(put_wide_match<1>(out, op, end, dist, len));
                    continue;
                }
            } else {
                PACKED_CHECK(read_offset_varint(in, v));
                len = uint64_t{v} + 17;
                // 17 to 64 bytes in one wide copy while it cannot reach the end of the output:
                // four chunks without a branch on the length, which long text matches would
                // miss.
                if (len <= 64 && static_cast<size_t>(end - op) >= 64 + wide_match_room) {
                    PACKED_CHECK(put_wide_match<4>(out, op, end, dist, len));
                    continue;
                }
            }
            PACKED_CHECK(put_match(out, op, end, dist, len));
            if (op == end) return 0;
        }
    }
}
