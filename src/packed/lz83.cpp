// Method 0x83: groups of a literal run and a run of matches, counts and distances in nibbles
// and plain varints.
#include "packed/lz_copy.h"
#include "packed/lz_methods.h"

namespace {

// Input and output slack under which the fast loop runs: a group tag, 15 literals copied as
// 16, and per match a tag with three distance bytes and a 16-byte copy.
constexpr size_t fast_input = 32, fast_room = 48;

// Distance value of a match tag with up to three distance bytes after it: the tag's low
// nibble is the varint's first byte. The cursor moves past them. Needs 4 readable bytes at
// in.pos. False when a fourth distance byte would follow (the caller then takes the slow way).
PACKED_HOT bool fast_distance(byte_cursor& in, uint32_t& d) {
    uint32_t word = load_word(in.pos) & 0xFFFFFF0Fu, n = varint_bytes(word);
    if (n > 4) return false;
    d = varint_value(word, n);
    in.pos += n;
    return true;
}

}  // namespace

int decode_lz83(byte_cursor in, uint8_t* out, uint32_t size) {
    uint8_t* op = out;
    uint8_t* const end = out + size;
    for (;;) {
        // Group tag: literal count in bits 0-3, match count in bits 4-7; 0 means a varint
        // follows (literal count first). A count of 0 is an empty run.
        if (in.pos == in.end) return -1;
        uint32_t tag = *in.pos++;
        uint32_t literals = tag & 15, matches = tag >> 4;
        if (literals != 0 && matches != 0 && in.left() >= fast_input &&
            static_cast<size_t>(end - op) >= fast_room) {
            // Fewer than 16 literals: one fixed copy, and the output cannot fill.
            std::memcpy(op, in.pos, 16);
            op += literals;
            in.pos += literals;
        } else {
            if (literals == 0 && !read_varint(in, literals)) return -1;
            if (matches == 0 && !read_varint(in, matches)) return -1;
            if (!put_literals(in, op, end, literals)) return -1;
            if (op == end) return 0;
        }
        // Every match takes at least one input byte and writes at least one output byte,
        // so a huge count ends with the input or the output.
        for (; matches != 0; --matches) {
            // Match tag: bit 0 and bits 1-3 are the first byte of the distance varint;
            // bits 4-7 are the length minus 1, 0 for a varint holding length minus 1.
            if (in.pos == in.end) return -1;
            uint32_t m = *in.pos, d, len = (m >> 4) + 1;
            if (len > 1 && in.left() >= 8 && has_short_match_room(op, end) &&
                fast_distance(in, d)) {
                if (!put_short_match(out, op, uint64_t{d} + 1, len)) return -1;
                continue;
            }
            ++in.pos;
            if (!read_varint_from(in, m & 15, d)) return -1;
            if (len == 1) {
                if (!read_varint(in, len)) return -1;
                ++len;
            }
            if (!put_match(out, op, end, uint64_t{d} + 1, len)) return -1;
            if (op == end) return 0;
        }
    }
}
