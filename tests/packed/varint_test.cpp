// Plain and offset varints, byte for byte.
#include "packed/varint.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct varint_case {
    std::vector<uint8_t> in;
    uint32_t plain;
    uint32_t offset;
};

// Each case is one complete varint; the bytes after it must stay unread.
const varint_case varint_cases[] = {
    {{0x01}, 0, 0},
    {{0xFF}, 127, 127},
    {{0x00, 0x01}, 0, 128},  // leading zero group
    {{0x02, 0x01}, 128, 256},
    {{0xFE, 0xFF}, 16383, 16511},
    {{0x00, 0x00, 0x01}, 0, 16512},
    {{0x00, 0x7A, 0x08, 0x81}, 1000000, 1000000 + 2113664},
    // Five groups: the top 4 bits fall out of the 32-bit register, 31 bits remain.
    {{0xFE, 0xFE, 0xFE, 0xFE, 0xFF}, 0x7FFFFFFF, 0x7FFFFFFFu + 270549120u},
    // Six bytes: only the low 31 bits of the concatenated groups remain; the offset
    // 128 + ... + 128^5 wraps to 270549120 in 32 bits.
    {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, 0, 270549120u},
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x01}, 1u << 21, (1u << 21) + 270549120u},
};

TEST(Varint, PlainAndOffsetValues) {
    // One byte after the varint, or four: short forms are read a word at a time when the
    // input has a word left, and byte by byte otherwise.
    for (const auto& c : varint_cases)
        for (size_t after : {1, 4}) {
            std::vector<uint8_t> in = c.in;
            in.insert(in.end(), after, 0x55);
            byte_cursor a{in.data(), in.data() + in.size()}, b = a;
            uint32_t plain = ~0u, offset = ~0u;
            ASSERT_TRUE(read_varint(a, plain));
            ASSERT_TRUE(read_offset_varint(b, offset));
            EXPECT_EQ(plain, c.plain) << "first byte " << int(c.in[0]) << ", " << c.in.size();
            EXPECT_EQ(offset, c.offset) << "first byte " << int(c.in[0]) << ", " << c.in.size();
            EXPECT_EQ(a.pos, in.data() + c.in.size());
            EXPECT_EQ(b.pos, in.data() + c.in.size());
        }
}

TEST(Varint, EndsBeforeStopFlagFails) {
    for (const auto& c : varint_cases) {
        for (size_t n = 0; n < c.in.size(); ++n) {
            byte_cursor a{c.in.data(), c.in.data() + n}, b = a;
            uint32_t v;
            EXPECT_FALSE(read_varint(a, v)) << n;
            EXPECT_FALSE(read_offset_varint(b, v)) << n;
            EXPECT_LE(a.pos, c.in.data() + n);
        }
    }
}

TEST(Varint, ContinuesFromAGivenFirstByte) {
    // The LZ distance form: the tag's low nibble is the varint's first byte.
    const uint8_t rest[] = {0x03};
    byte_cursor c{rest, rest + 1};
    uint32_t v;
    ASSERT_TRUE(read_varint_from(c, 0x05, v));  // stop flag set: nothing read
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(c.pos, rest);
    ASSERT_TRUE(read_varint_from(c, 0x00, v));  // one more byte
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(c.pos, rest + 1);
}

}  // namespace
