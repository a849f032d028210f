// Method 0x83: groups of a literal run and a run of matches, counts and distances in nibbles
// and plain varints.
#include <cassert>

#include "packed/lz_copy.h"
#include "packed/lz_methods.h"

namespace {

// A group whose counts both sit in its tag has at most 15 literals and 15 matches. While
// the input and the output have this much left, such a group is decoded without a bound
// test of its own: 15 literals copied as 16, then per match at most 8 input bytes read (a
// word with the tag and the distance, a word with the length) and, for a match of up to 16
// bytes, a copy of at most 32 bytes from where it starts, 16 of them kept. A longer match is
// taken there only when the output has its length on top of this room.
constexpr size_t fast_input = 16 + 15 * 8, fast_room = 16 + 15 * 16 + 2 * copy_slack;
constexpr size_t match_word_bytes = 8;  // the two words a fast match reads
static_assert(fast_input >= copy_slack + 15 * match_word_bytes);
static_assert(fast_room >= 15 + 15 * copy_slack + short_match_room);

}  // namespace

int decode_lz83(byte_cursor in, uint8_t* out, uint32_t size) {
    uint8_t* op = out;
    uint8_t* const end = out + size;
    for (;;) {
        // Group tag: literal count in bits 0-3, match count in bits 4-7; 0 means a varint
        // follows (literal count first). A count of 0 is an empty run.
        PACKED_CHECK(in.pos != in.end);
        uint32_t tag = *in.pos++;
        uint32_t literals = tag & 15, matches = tag >> 4;
        if (literals != 0 && matches != 0 && in.left() >= fast_input &&
            static_cast<size_t>(end - op) >= fast_room) {
            put_short_literals(in, op, end, literals);
            // Match tag: bit 0 and bits 1-3 are the first byte of the distance varint, bits
            // 4-7 the length minus 1, 0 for a varint with the length minus 1 after the
            // distance. The tag and up to three distance bytes are read as one word, a length
            // of up to four bytes as another; longer forms are left to the careful loop.
            for (; matches != 0; --matches) {
                assert(in.left() >= match_word_bytes);
                uint32_t word = load_word(in.pos), len = (word >> 4 & 15) + 1;
                uint32_t distance = word & 0xFFFFFF0Fu, n = varint_bytes(distance);
                if (n > 4) break;
                uint64_t dist = uint64_t{varint_value(distance, n)} + 1;
                if (len == 1) {
                    uint32_t length = load_word(in.pos + n), m = varint_bytes(length);
                    if (m > 4) break;
                    len = varint_value(length, m) + 1;
                    if (static_cast<size_t>(end - op) < len + fast_room) break;
                    in.pos += n + m;
                    PACKED_CHECK(put_wide_match<2>(out, op, end, dist, len));
                    continue;
                }
                in.pos += n;
                PACKED_CHECK(put_wide_match<1>(out, op, end, dist, len));
            }
        } else {
            if (literals == 0) PACKED_CHECK(read_varint(in, literals));
            if (matches == 0) PACKED_CHECK(read_varint(in, matches));
            PACKED_CHECK(put_literals(in, op, end, literals));
            if (op == end) return 0;
        }
        // Every match takes at least one input byte and writes at least one output byte,
        // so a huge count ends with the input or the output.
        for (; matches != 0; --matches) {
            // Bits 4-7 of the tag 0: a varint with the length minus 1 follows the distance.
            PACKED_CHECK(in.pos != in.end);
            uint32_t m = *in.pos++, d, len = (m >> 4) + 1;
            PACKED_CHECK(read_varint_from(in, m & 15, d));
            if (len == 1) {
                PACKED_CHECK(read_varint(in, len));
                ++len;
            }
            PACKED_CHECK(put_match(out, op, end, uint64_t{d} + 1, len));
            if (op == end) return 0;
        }
    }
}
