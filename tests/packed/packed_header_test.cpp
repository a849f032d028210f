// Recognising packed data and checking the fields after the header.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "packed_builder.h"
#include "rc_test_encoder.h"
#include "unpack_check.h"

using namespace packed_test;

namespace {

// The size field is a varint with the high group first, and a set bit 0 marks its last byte. Here
// the groups are 0, 0, 61, 4 and 64, so the size is 61 * 16384 + 4 * 128 + 64 = 1000000.
const bytes example = header(0x89) + bytes{0x00, 0x00, 0x7A, 0x08, 0x81};

TEST(UnpackedSize, ReadsTheSizeField) {
    EXPECT_EQ(unpacked_size(example.data(), example.size()), 1000000);
    // 0x13 is 9 * 2 + 1, a complete one-byte field, so 17 bytes are the 16-byte header and the
    // size.
    for (uint8_t m : {0x83, 0x85})
        EXPECT_EQ(unpacked_size((header(m) + bytes{0x13}).data(), 17), 9) << int(m);
}

TEST(UnpackedSize, NotPacked) {
    struct bad_case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    // Each case spoils one byte of a valid header; offsets 8 to 15 hold the signature.
    const bad_case cases[] = {
        {"method 0x84", 0, 0x84},     {"method 0x00", 0, 0x00}, {"fixed byte", 4, 0x00},
        {"fixed zero byte", 7, 0x01}, {"signature", 8, 'b'},    {"last signature byte", 15, 'Q'},
    };
    for (const auto& c : cases) {
        bytes d = example;
        d[c.at] = c.value;
        EXPECT_EQ(unpacked_size(d.data(), d.size()), -1) << c.what;
    }
}

TEST(UnpackedSize, ShortDataIsNotPacked) {
    // Fewer bytes than the header and the whole size field: never read past them.
    for (size_t n = 0; n < example.size(); ++n) {
        // From 16 bytes up the header is whole but the size field is cut: only its last byte,
        // 0x81, has bit 0 set.
        bytes d(example.begin(), example.begin() + n);
        EXPECT_EQ(unpacked_size(d.data(), d.size()), -1) << n;
    }
    EXPECT_EQ(unpacked_size(nullptr, 0), -1);
}

TEST(UnpackedSize, SizeZeroAndWideFields) {
    // An empty result is valid packed data, so 0 must stay distinct from the -1 for refused input.
    bytes zero = header(0x83) + bytes{0x01};
    EXPECT_EQ(unpacked_size(zero.data(), zero.size()), 0);
    // Six bytes: the low 31 bits of the groups remain.
    bytes wide = header(0x85) + bytes{0x00, 0x00, 0x02, 0x00, 0x00, 0x01};
    EXPECT_EQ(unpacked_size(wide.data(), wide.size()), 1 << 21);
}

// An LZ 0x83 body that decodes to n >= 3 bytes: one literal and one match at distance 1.
bytes lz83_run(uint32_t n) {
    // The match supplies the n - 1 bytes after the literal and its last field holds one less: for
    // n = 9, 7 stands for 8 bytes.
    return bytes{0x11, 'a', 0x01} + plain_varint(n - 2);
}

// A method 0x89 property block and stream decoding to n 'a' bytes.
bytes rc_run(uint32_t n, rc_test_encoder e = rc_test_encoder(5, 0, 0, 1)) {
    // match() subtracts min_copy from an unsigned count, so n - 1 must not be below it.
    e.literal('a');
    e.match(1, n - 1);
    return e.finish();
}

struct field_case {
    const char* what;
    bytes packed;
    uint32_t size;
    int rc;
};

TEST(UnpackPacked, ChecksTheFieldsForTheMethod) {
    const bytes h83 = header(0x83), h85 = header(0x85), h89 = header(0x89);
    const bytes rc_body = rc_run(600);
    // In the short form 0x15 is both parameter word and property byte. As a varint it is 10, with
    // bit 0 clear, where the full form has bit 0 set.
    const bytes rc_short = bytes(rc_body.begin() + 1, rc_body.end());  // without 0x15
    // A one-byte parameter word is the byte shifted right by one: 0x03 is 1, 0x07 is 3 (x = 1),
    // 0x43 is 33 (bit 5) and 0x83 is 65 (bit 6, announcing an extra field when it is consulted).
    // The 0x83 cases put the size limit at 256 for x = 0 and at 512 for x = 1. Methods 0x83 and
    // 0x85 then have a reserved field, which must be 0; 0x89 has none.
    const field_case cases[] = {
        {"x = 0, size at the limit", h83 + plain_varint(256) + bytes{0x03, 0x01} + lz83_run(256),
         256, 0},
        {"x = 0, size over the limit", h83 + plain_varint(257) + bytes{0x03, 0x01} + lz83_run(257),
         257, -1},
        {"x = 1", h83 + plain_varint(512) + bytes{0x07, 0x01} + lz83_run(512), 512, 0},
        {"bit 5 set", h83 + bytes{0x13, 0x43, 0x01} + lz83_run(9), 9, -1},
        {"bit 0 clear", h83 + bytes{0x13, 0x05, 0x01} + lz83_run(9), 9, -1},
        {"extra field skipped", h83 + bytes{0x13, 0x83, 0x00, 0x05, 0x01} + lz83_run(9), 9, 0},
        {"extra field missing", h83 + bytes{0x13, 0x83}, 9, -1},
        {"reserved 1", h85 + bytes{0x13, 0x03, 0x03, 0x0C, 'a', 'b', 'c', 0x55}, 9, -1},
        {"reserved 0 in two bytes", h85 + bytes{0x13, 0x03, 0x00, 0x01, 0x0C, 'a', 'b', 'c', 0x55},
         9, 0},
        {"reserved field missing", h85 + bytes{0x13, 0x03}, 9, -1},
        {"parameter word missing", h85 + bytes{0x13}, 9, -1},
        {"method 0x84", header(0x84) + bytes{0x13, 0x03, 0x01} + lz83_run(9), 9, -1},
        {"0x89 full form, x = 0, no limit", h89 + plain_varint(600) + bytes{0x03} + rc_body, 600,
         0},
        // Bit 6 is not consulted when x is 0: the property block follows at once.
        {"0x89 x = 0 with bit 6", h89 + plain_varint(600) + bytes{0x83} + rc_body, 600, 0},
        {"0x89 bit 5", h89 + plain_varint(600) + bytes{0x43} + rc_body, 600, -1},
        {"0x89 x = 1, size 513", h89 + plain_varint(513) + bytes{0x07} + rc_run(513), 513, -1},
        {"0x89 x = 1, size 512", h89 + plain_varint(512) + bytes{0x07} + rc_run(512), 512, 0},
        {"0x89 x = 1 with extra field",
         h89 + plain_varint(512) + bytes{0x87, 0x00, 0x09} + rc_run(512), 512, 0},
        {"0x89 short form", h89 + plain_varint(600) + bytes{0x15} + rc_short, 600, 0},
        {"0x89 short form, two-byte word", h89 + plain_varint(600) + bytes{0x00, 0x15} + rc_short,
         600, 0},
        {"0x89 short form, bad variant", h89 + plain_varint(600) + bytes{0x1D} + rc_short, 600, -1},
    };
    for (const auto& c : cases) {
        unpack_outcome r = unpack_checked(c.packed, c.size);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        EXPECT_TRUE(r.guard_intact) << c.what;
        // Refused data may leave the output partly written, so only the guard and the return code
        // are checked for it.
        if (c.rc == 0) {
            EXPECT_TRUE(r.fully_written) << c.what;
            EXPECT_EQ(r.out.front(), 'a') << c.what;
        }
    }
}

TEST(UnpackPacked, SizeZeroWritesNothing) {
    for (uint8_t m : {0x83, 0x85, 0x89}) {
        // With size 9 a missing parameter word is an error, so size 0 has to return before that
        // word is looked for.
        bytes d = header(m) + bytes{0x01};  // nothing after the size field is read
        unpack_outcome r = unpack_checked(d, 0);
        EXPECT_EQ(r.rc, 0) << int(m);
        EXPECT_TRUE(r.guard_intact) << int(m);
    }
}

TEST(UnpackPacked, ExaminesOnlyTheMethodByte) {
    bytes d = header(0x83) + bytes{0x13, 0x03, 0x01} + lz83_run(9);
    // Offset 8 is the first signature byte; the method byte at offset 0 stays valid.
    d[8] = 'X';  // signature broken: unpacked_size refuses, unpack_packed does not look
    EXPECT_EQ(unpacked_size(d.data(), d.size()), -1);
    EXPECT_EQ(unpack_checked(d, 9).rc, 0);
    EXPECT_EQ(unpack_packed(d.data(), nullptr, 16), -1);  // header only
    EXPECT_EQ(unpack_packed(nullptr, nullptr, 0), -1);
}

TEST(UnpackPacked, SixteenMebibytesWithoutLimit) {
    const uint32_t n = 16u << 20;
    bytes d = header(0x89) + plain_varint(n) + bytes{0x03} + rc_run(n);
    // The extra zero byte works as a guard: the count proves the first n bytes were written, and
    // out[n] that nothing went beyond them.
    std::vector<uint8_t> out(n + 1, 0);
    ASSERT_EQ(unpack_packed(d.data(), out.data(), d.size()), 0);
    EXPECT_EQ(std::count(out.begin(), out.begin() + n, 'a'), n);
    EXPECT_EQ(out[n], 0);
}

}  // namespace
