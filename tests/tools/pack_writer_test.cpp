// The writing side of the container: varints, the window exponent and the header, read back by
// the host's own readers.
#include <gtest/gtest.h>

#include "pack/encoder/packed_writer.h"
#include "packed/packed.h"
#include "packed/varint.h"

namespace {

using bytes = std::vector<uint8_t>;

struct varint_case {
    uint32_t value;
    bytes plain;
    bytes offset;
};

TEST(PackWriter, VarintsHaveTheirExactBytes) {
    // In both forms a byte holds seven bits above a low bit that is set only on the last byte,
    // highest group first. The plain form joins the groups directly: 128 is 0x02 0x01, or 1 * 128
    // + 0. The offset form adds one to what it has before each further byte, so the same 128 is
    // 0x00 0x01, or (0 + 1) * 128 + 0, and two bytes reach up to 16511.
    const varint_case cases[] = {
        {0, {0x01}, {0x01}},
        {127, {0xFF}, {0xFF}},
        {128, {0x02, 0x01}, {0x00, 0x01}},
        {256, {0x04, 0x01}, {0x02, 0x01}},
        {16383, {0xFE, 0xFF}, {0xFC, 0xFF}},
        {16511, {0x02, 0x00, 0xFF}, {0xFE, 0xFF}},
        {16512, {0x02, 0x02, 0x01}, {0x00, 0x00, 0x01}},
        {2113663, {0x02, 0x02, 0x00, 0xFF}, {0xFE, 0xFE, 0xFF}},
        {2113664, {0x02, 0x02, 0x02, 0x01}, {0x00, 0x00, 0x00, 0x01}},
        {0x7FFFFFFF, {0x0E, 0xFE, 0xFE, 0xFE, 0xFF}, {}},
    };
    for (const varint_case& c : cases) {
        bytes plain, offset;
        write_varint(plain, c.value);
        EXPECT_EQ(plain, c.plain) << c.value;
        EXPECT_EQ(plain.size(), varint_size(c.value)) << c.value;
        // An empty `offset` marks a value whose offset form is not checked.
        if (c.offset.empty()) continue;
        write_offset_varint(offset, c.value);
        EXPECT_EQ(offset, c.offset) << c.value;
        EXPECT_EQ(offset.size(), offset_varint_size(c.value)) << c.value;
    }
}

TEST(PackWriter, VarintsReadBackAcrossEveryLength) {
    // 64 bits wide, because tripling the last value under the limit can pass 2^32 and would wrap
    // in 32 bits.
    for (uint64_t v = 1; v <= 0x7FFFFFFF; v = v * 3 + 1) {
        for (uint32_t value : {static_cast<uint32_t>(v) - 1, static_cast<uint32_t>(v)}) {
            bytes b;
            write_varint(b, value);
            write_offset_varint(b, value);
            // Both forms lie in one buffer, so the second read succeeds only if the first stops
            // exactly at its own last byte.
            byte_cursor c{b.data(), b.data() + b.size()};
            uint32_t plain = 0, offset = 0;
            ASSERT_TRUE(read_varint(c, plain));
            ASSERT_TRUE(read_offset_varint(c, offset));
            EXPECT_EQ(plain, value);
            EXPECT_EQ(offset, value);
            EXPECT_EQ(c.pos, c.end);
        }
    }
}

TEST(PackWriter, WindowExponentIsTheSmallestThatHoldsTheSize) {
    // The window is 256 << x bytes: 257 no longer fits 256 and needs x = 1. The largest is x = 15,
    // 8 MiB, and one byte more gives -1.
    const std::pair<uint32_t, int> cases[] = {
        {1, 0},   {256, 0},       {257, 1},       {512, 1},
        {513, 2}, {1u << 22, 14}, {1u << 23, 15}, {(1u << 23) + 1, -1}};
    for (auto [size, x] : cases) EXPECT_EQ(window_exponent_for(size), x) << size;
}

TEST(PackWriter, HeaderCarriesSizeParameterWordAndReservedField) {
    bytes h;
    write_packed_header(h, 0x85, 9, 0);
    // After 16 fixed bytes come varints: 0x13 is 9 << 1 | 1 for the size, 0x03 is parameter word
    // 1, 0x01 is a reserved zero.
    const bytes expected = {0x85, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 'B', 'R',
                            'I',  'V',  'A',  'C',  'M',  'P',  0x13, 0x03, 0x01};
    EXPECT_EQ(h, expected);
    EXPECT_EQ(unpacked_size(h.data(), h.size()), 9);

    bytes rc;
    write_packed_header(rc, 0x89, 1000000, 12);
    // No reserved field for method 0x89; the parameter word is 1 | 12 << 1 = 25.
    EXPECT_EQ(bytes(rc.begin() + 16, rc.end()), (bytes{0x7A, 0x08, 0x81, 0x33}));
    EXPECT_EQ(unpacked_size(rc.data(), rc.size()), 1000000);
}

}  // namespace
