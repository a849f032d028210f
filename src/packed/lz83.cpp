// Method 0x83: groups of a literal run and a run of matches, counts and distances in nibbles
// and plain varints.
#include "packed/lz_copy.h"
#include "packed/lz_methods.h"

int decode_lz83(byte_cursor in, uint8_t* out, uint32_t size) {
    uint8_t* op = out;
    uint8_t* const end = out + size;
    for (;;) {
        // Group tag: literal count in bits 0-3, match count in bits 4-7; 0 means a varint
        // follows (literal count first). A count of 0 is an empty run.
        if (in.pos == in.end) return -1;
        uint32_t tag = *in.pos++;
        uint32_t literals = tag & 15, matches = tag >> 4;
        if (literals == 0 && !read_varint(in, literals)) return -1;
        if (matches == 0 && !read_varint(in, matches)) return -1;
        if (!put_literals(in, op, end, literals)) return -1;
        if (op == end) return 0;
        // Every match takes at least one input byte and writes at least one output byte,
        // so a huge count ends with the input or the output.
        for (; matches != 0; --matches) {
            // Match tag: bit 0 and bits 1-3 are the first byte of the distance varint;
            // bits 4-7 are the length minus 1, 0 for a varint holding length minus 1.
            if (in.pos == in.end) return -1;
            uint32_t m = *in.pos++;
            uint32_t d, len = (m >> 4) + 1;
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
