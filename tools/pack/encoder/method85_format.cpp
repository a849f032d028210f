/*
 * Walks the tokens as alternating literal and match runs, writing each run's count through a bit
 * writer that shares the output vector with whole bytes. Match codes depend on the distances left
 * by earlier matches. Tokens must therefore be coded strictly in order.
 */
#include "pack/encoder/method85_format.h"

#include <cassert>

namespace {

// Bits go into a byte reserved in the output at the point where the decoder fetches it, least
// significant first, so that counts and the bytes between them interleave as it reads them.
struct bit_writer {
    std::vector<uint8_t>& out;
    // An index rather than a pointer, since appending to out can move its storage.
    size_t byte = 0;
    unsigned used = 8;

    void put(unsigned bit) {
        if (used == 8) {
            byte = out.size();
            out.push_back(0);
            used = 0;
        }
        out[byte] |= static_cast<uint8_t>(bit << used++);
    }

    void run_count(uint32_t count) {
        assert(count >= 1);
        // A count of 3 gives bits 0, 0, 1; 17 gives sixteen zeros and varint 0, with no closing 1.
        const uint32_t zeros = count <= 16 ? count - 1 : 16;
        for (uint32_t k = 0; k < zeros; ++k) put(0);
        if (count <= 16) {
            put(1);
        } else {
            write_varint(out, count - 17);
        }
    }
};

}  // namespace

void write_method85_body(const uint8_t* data, const std::vector<lz_token>& tokens,
                         std::vector<uint8_t>& out) {
    bit_writer bits{out};
    lz_reps reps;
    size_t i = 0;
    const uint8_t* cursor = data;
    while (i < tokens.size()) {
        assert(tokens[i].dist == 0);
        const uint32_t literals = tokens[i++].len;
        bits.run_count(literals);
        out.insert(out.end(), cursor, cursor + literals);
        cursor += literals;
        // A stream ending in literals carries no match count.
        if (i == tokens.size()) break;

        size_t end = i;
        while (end < tokens.size() && tokens[end].dist != 0) ++end;
        bits.run_count(static_cast<uint32_t>(end - i));
        for (; i < end; ++i) {
            const lz_token& m = tokens[i];
            assert(m.len >= 2);
            const method85_code c = choose_method85_code(reps, m.dist);
            const uint32_t form = c.code < 8 ? 1 : 0;
            // Lengths 2 to 16 are stored as 1 to 15, leaving 0 to announce a length varint.
            out.push_back(static_cast<uint8_t>(form | (c.code & 7) << 1 |
                                               (m.len <= 16 ? m.len - 1 : 0) << 4));
            // Code 25 leaves 1 in the tag and writes 25 / 8 - 1 = 2 here.
            if (!form) write_offset_varint(out, c.code / 8 - 1);
            if (c.code == 4 || c.code == 5) write_offset_varint(out, c.delta);
            if (m.len > 16) write_offset_varint(out, m.len - 17);
            update_method85_reps(reps, c.code, m.dist);
            cursor += m.len;
        }
    }
}
