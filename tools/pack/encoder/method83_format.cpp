#include "pack/encoder/method83_format.h"

#include <cassert>

void write_method83_body(const uint8_t* data, const std::vector<lz_token>& tokens,
                         std::vector<uint8_t>& out) {
    size_t i = 0;
    const uint8_t* cursor = data;
    while (i < tokens.size()) {
        assert(tokens[i].dist == 0);
        const uint32_t literals = tokens[i].len;
        size_t end = ++i;
        while (end < tokens.size() && tokens[end].dist != 0) ++end;
        // The last group may have no match; its match count is never used, so any non-zero
        // nibble does.
        const uint32_t matches = end == i ? 1 : static_cast<uint32_t>(end - i);

        out.push_back(static_cast<uint8_t>((literals <= 15 ? literals : 0) |
                                           (matches <= 15 ? matches : 0) << 4));
        if (literals > 15) write_varint(out, literals);
        if (matches > 15) write_varint(out, matches);
        out.insert(out.end(), cursor, cursor + literals);
        cursor += literals;

        for (; i < end; ++i) {
            const lz_token& m = tokens[i];
            assert(m.len >= 2);
            // The distance value is a plain varint whose first byte is the tag's low nibble.
            const uint32_t value = m.dist - 1;
            uint32_t extra = 0;
            while (extra < 4 && (value >> (3 + 7 * extra)) != 0) ++extra;
            const uint32_t nibble = (value >> (7 * extra)) << 1 | (extra == 0 ? 1 : 0);
            out.push_back(static_cast<uint8_t>(nibble | (m.len <= 16 ? m.len - 1 : 0) << 4));
            for (uint32_t k = extra; k-- > 0;) {
                out.push_back(static_cast<uint8_t>(((value >> (7 * k)) & 0x7f) << 1 | (k == 0)));
            }
            if (m.len > 16) write_varint(out, m.len - 1);
            cursor += m.len;
        }
    }
}
