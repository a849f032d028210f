// The number-code writer against the readers: its exact forms, round trips of random values
// through getnum and getnum_ref, and parameter streams through the service parameter reader.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "loader/nibble_reader.h"
#include "support/service_frame.h"
#include "v01write/nibble_writer.h"

namespace {

// Even indices take a byte's high nibble and odd ones its low nibble, so the digits come out in
// stream order. The loop ends at nibble_count rather than at the last byte: a single byte 0x50
// with a count of 1 gives "5".
std::string hex_nibbles(const nibble_writer& w) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < w.nibble_count(); ++i)
        out += digits[i & 1 ? w.bytes[i / 2] & 15 : w.bytes[i / 2] >> 4];
    return out;
}

// Each call gets a fresh writer, so a form starts at nibble 0 and no earlier write can shift it.
// An exception thrown by put passes through, which the EXPECT_THROW below depends on.
template <typename F>
std::string written(F put) {
    nibble_writer w;
    put(w);
    return hex_nibbles(w);
}

TEST(NumberWriter, WritesTheDocumentedForms) {
    // A form of n nibbles, n from 2 to 8, opens with n - 1 one bits and a zero and keeps 3n bits
    // for the value. 64 needs seven bits, so it takes three nibbles: 110 and then 001000000, which
    // is C40. The rows sit on both sides of each change of width. 6 and 7 need two nibbles because
    // those digits open the register and the prefixed forms.
    const std::pair<uint32_t, const char*> shortest[] = {
        {0, "0"},
        {5, "5"},
        {6, "86"},
        {7, "87"},
        {63, "BF"},
        {64, "C40"},
        {100, "C64"},
        {511, "DFF"},
        {512, "E200"},
        {4095, "EFFF"},
        {4096, "F1000"},
        {0x7FFF, "F7FFF"},
        {0x8000, "F88000"},
        {0x3FFFF, "FBFFFF"},
        {0x40000, "FC40000"},
        {0x1FFFFF, "FDFFFFF"},
        {0x200000, "FE200000"},
        {0xFFFFFF, "FEFFFFFF"},
        {0x1000000, "7401000000"},
        {0x12345678, "7412345678"},
        {0xFFFFFFFE, "74FFFFFFFE"},
        {0xFFFFFFFF, "70"},
    };
    for (auto [value, nibbles] : shortest) {
        SCOPED_TRACE(value);
        EXPECT_EQ(written([&](nibble_writer& w) { w.put_number(value); }), nibbles);
    }
    // Behind 7B, the nibble C, D or E announces two, four or eight raw bytes, lowest byte first.
    EXPECT_EQ(written([](nibble_writer& w) { w.put_little_endian(0x12345678, 4); }), "7BD78563412");
    EXPECT_EQ(written([](nibble_writer& w) { w.put_little_endian(0x1234, 2); }), "7BC3412");
    EXPECT_EQ(written([](nibble_writer& w) { w.put_little_endian(0x1122334455667788, 8); }),
              "7BE8877665544332211");
    // The shift count 3 and the value 5 follow as number codes; the flag turns the selecting
    // nibble from 8 into 9.
    EXPECT_EQ(written([](nibble_writer& w) { w.put_shifted(3, 5, false); }), "7B835");
    EXPECT_EQ(written([](nibble_writer& w) { w.put_shifted(3, 5, true); }), "7B935");
    EXPECT_EQ(written([](nibble_writer& w) { w.put_nibble_field(3, 0xABC); }), "7BA3ABC");
    // The digit behind 7 is the byte count, and the bytes follow highest first. In the six-byte
    // form the 32-bit value is padded with two zero bytes in front.
    EXPECT_EQ(written([](nibble_writer& w) { w.put_prefixed_bytes(0xAB, 1); }), "71AB");
    EXPECT_EQ(written([](nibble_writer& w) { w.put_prefixed_bytes(0x12345678, 6); }),
              "76000012345678");
    // Sixteen nibbles follow the same rule as the short forms: sixteen prefix bits, FF00, and 48
    // value bits.
    EXPECT_EQ(written([](nibble_writer& w) { w.put_plain(0x12345678, 16); }), "FF00000012345678");
    EXPECT_EQ(written([](nibble_writer& w) { w.put_plain(1, 2); }), "81");
    // Registers: B codes for the special indices, three nibbles for 48 to 63.
    EXPECT_EQ(written([](nibble_writer& w) { w.put_register(6); }), "686");
    EXPECT_EQ(written([](nibble_writer& w) { w.put_register(0x7FFFFFF8); }), "6B8");
    // 56 would fit two nibbles as B8, but that code belongs to 0x7FFFFFF8 above, so it is widened
    // to C38.
    EXPECT_EQ(written([](nibble_writer& w) { w.put_register(56); }), "6C38");
    EXPECT_EQ(written([](nibble_writer& w) { w.put_register(seq_header_index); }), "6DE8");
    // Parameters avoid the shorthand codes.
    EXPECT_EQ(written([](nibble_writer& w) { w.put_param(60); }), "C3C");
    // The shortest form of 500 is DF4, which a parameter reader would take as a shorthand, so the
    // next wider form is written.
    EXPECT_EQ(written([](nibble_writer& w) { w.put_param(500); }), "E1F4");
    EXPECT_EQ(written([](nibble_writer& w) { w.put_param(4037); }), "F0FC5");
    EXPECT_THROW(written([](nibble_writer& w) { w.put_param(0xFFFFFFFF); }), std::invalid_argument);
}

TEST(NumberWriter, BytesAppendAndAlignFollowTheNibblePosition) {
    nibble_writer w;
    w.put_nibble(5);
    const uint8_t data[] = {0x12, 0x34};
    // The position is odd here, so each data byte is split over two stored bytes.
    w.put_bytes(data, 2);
    EXPECT_EQ(hex_nibbles(w), "51234");
    w.align(9);
    EXPECT_EQ(w.bytes, (std::vector<uint8_t>{0x51, 0x23, 0x49}));
    w.align(7);  // already whole
    EXPECT_EQ(w.nibble_count(), 6u);

    nibble_writer odd;
    odd.put_nibbles({1, 2, 3});
    // The first append starts at nibble 6, on a byte boundary, and the second at nibble 9, inside
    // a byte. Both have to copy three nibbles and not the unused half of the second byte.
    w.append(odd);
    EXPECT_EQ(hex_nibbles(w), "512349123");
    w.append(odd);
    EXPECT_EQ(hex_nibbles(w), "512349123123");
}

// Random values in every width, each in a random form, read back in one stream.
TEST(NumberWriter, RandomStreamsReadBackThroughTheReader) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        nibble_writer w;
        int lead = round & 1;  // start on a byte boundary or one nibble in
        for (int i = 0; i < lead; ++i) w.put_nibble(0);
        std::vector<uint32_t> values;
        for (int i = 0; i < 50; ++i) {
            // The random shift spreads the values over all bit lengths; without it nearly all
            // would need the widest forms.
            uint32_t v = rng() >> (rng() % 32);
            switch (rng() % 8) {
                case 0:
                    w.put_number(v);
                    break;
                case 1:
                    // put_param throws for 0xFFFFFFFF, so 0 is written instead and v is changed to
                    // match what will be read.
                    w.put_param(v == 0xFFFFFFFF ? 0 : v), v = v == 0xFFFFFFFF ? 0 : v;
                    break;
                case 2:
                    w.put_prefixed_bytes(v, 4);
                    break;
                case 3:
                    w.put_little_endian(v, 4);
                    break;
                case 4:
                    // From 8 to 19 nibbles, so all 32 bits of v fit.
                    w.put_nibble_field(8 + rng() % 12, v);
                    break;
                case 5: {
                    static const int classes[] = {16, 20, 24, 32};
                    w.put_plain(v, classes[rng() % 4]);
                    break;
                }
                case 6: {
                    int length = 2 + rng() % 7;
                    // A plain form of this length holds three bits per nibble, so v is cut to fit:
                    // length 2 leaves 6 bits, length 8 leaves 24.
                    v &= (1u << (3 * length)) - 1;
                    w.put_plain(v, length);
                    break;
                }
                default: {
                    uint32_t shift = rng() % 32;
                    w.put_shifted(shift, v >> shift, false);
                    // The low bits are lost in the shifted form, so the expected value loses them
                    // too: 0x2F with a shift of 4 is written as 2 and read as 0x20.
                    v = (v >> shift) << shift;
                }
            }
            values.push_back(v);
        }
        std::vector<uint8_t> bytes = w.bytes;
        size_t size = bytes.size();
        // The reader is told that the data ends at size; the zero bytes behind it keep a
        // look-ahead inside the buffer.
        bytes.resize(size + 16);
        for (bool ref : {false, true}) {
            SCOPED_TRACE(round);
            nibble_reader r;
            reader_init(r, bytes.data(), bytes.data() + size);
            if (lead) skip_nibbles(r, 1);
            for (uint32_t v : values) EXPECT_EQ(ref ? getnum_ref(r) : getnum(r), v);
            // The cursor counts whole bytes fetched and r.count the nibbles of them not yet used,
            // so the difference is the nibbles consumed. It must equal what was written, or a form
            // was read with the wrong length.
            EXPECT_EQ(2 * (r.cursor - bytes.data()) - r.count, static_cast<long>(w.nibble_count()));
            EXPECT_FALSE(reader_overrun(r));
        }
    }
}

// Parameters and register references through the service parameter reader, under both hints.
TEST(NumberWriter, ParameterStreamsReadBackThroughTheServiceReader) {
    using test_support::service_frame;
    std::mt19937 rng(99);
    std::vector<uint32_t> values = {0,    5,    6,    7,    59,         60,         61,
                                    62,   63,   64,   495,  496,        511,        512,
                                    4031, 4032, 4037, 4038, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE};
    // Clearing bit 0 rules out 0xFFFFFFFF, which put_param refuses.
    for (int i = 0; i < 200; ++i) values.push_back((rng() >> (rng() % 32)) & 0xFFFFFFFE);
    for (uint8_t hint : {0, 1}) {
        service_frame f;
        nibble_writer w;
        for (uint32_t v : values) w.put_param(v);
        api_reader r = f.reader(w.bytes);
        for (uint32_t v : values) EXPECT_EQ(static_cast<uint32_t>(getnum_api(r, hint)), v);
    }

    service_frame f;
    for (int i = 0; i < 8; ++i) f.reg(i) = 0x1000 + i;
    // Distinct contents per index let a read of the wrong register show up as a wrong value.
    for (int i = 9; i < 64; ++i) f.frame[i] = 0x2000 + i;
    nibble_writer w;
    for (uint32_t i = 0; i < 64; ++i)
        if (i != 4 && i != 8 && i != 53) w.put_register(i);
    w.put_register(0x7FFFFFF4);
    w.put_register(0x7FFFFFFD);  // CH
    // An inline byte sequence, started one nibble into a byte: the pad nibble is read after the
    // elements.
    if (w.nibble_count() % 2 == 0)
        w.put_param(4);
    else
        w.put_plain(4, 2);
    // The count is odd at this point in either branch: "4" adds one nibble to an even count, "84"
    // adds two to an odd one. The header takes four nibbles and the two parameters one each, so it
    // is still odd at the assertion.
    w.put_register(seq_header_index);
    w.put_param(0);  // counted, inline; the element type is implied as bytes
    w.put_param(2);
    ASSERT_EQ(w.nibble_count() % 2, 1u);
    w.align(3);
    w.put_bytes({'H', 'i'});
    w.put_param(100);
    api_reader r = f.reader(w.bytes);
    for (uint32_t i = 0; i < 64; ++i) {
        // The same indices as in the writing loop must be skipped, or each later read is off by
        // one.
        if (i == 4 || i == 8 || i == 53) continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<uint32_t>(getnum_api(r, 0)), i < 8 ? 0x1000 + i : 0x2000 + i);
    }
    EXPECT_EQ(getnum_api(r, 0), 0);
    EXPECT_EQ(getnum_api(r, 0), 0x10);  // bits 8 to 15 of ECX 0x1001
    EXPECT_EQ(getnum_api(r, 0), 4);
    // The sequence delivers its element count first, then the elements one per call.
    EXPECT_EQ(getnum_api(r, 0), 2);
    EXPECT_EQ(getnum_api(r, 0), 'H');
    EXPECT_EQ(getnum_api(r, 0), 'i');
    // This is the pad nibble from align(3). The raw bytes begin at the next whole byte, and the
    // nibble passed over is read as an ordinary number afterwards.
    EXPECT_EQ(getnum_api(r, 0), 3);
    EXPECT_EQ(getnum_api(r, 0), 100);
}

}  // namespace
