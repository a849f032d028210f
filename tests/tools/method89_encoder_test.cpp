// The method 0x89 encoder: every stream it writes must unpack byte for byte through the host's
// decoder, for every variant, property digits, flags, form, level and kind of input.
#include "pack/encoder/method89_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pack_test_data.h"
#include "packed/packed.h"

using pack_test::bytes;

namespace {

bytes pack(const bytes& data, const method89_options& o) {
    return pack_method89(data.data(), data.size(), o);
}

// Packs, checks the stream is recognised with the right size and unpacks to the input.
// Options with the given variant, properties and flags (-1: the encoder's own).
method89_options props(int variant, int lc, int lp, int pb, int flags, bool short_form) {
    method89_options o;
    o.variant = variant;
    o.lc = lc;
    o.lp = lp;
    o.pb = pb;
    o.flags = flags;
    o.short_form = short_form;
    return o;
}

void expect_round_trip(const bytes& data, const method89_options& o, const std::string& what) {
    SCOPED_TRACE(what);
    const bytes packed = pack(data, o);
    ASSERT_FALSE(packed.empty()) << method89_check_options(o, data.size());
    ASSERT_EQ(unpacked_size(packed.data(), packed.size()), static_cast<int32_t>(data.size()));
    bytes out(data.size() + 16, 0xA5);
    ASSERT_EQ(unpack_packed(packed.data(), out.data(), packed.size()), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << "output differs";
    for (size_t i = data.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "wrote past end";
}

bytes mixed(size_t n) {
    // Text, random bytes, a repeat of the text far back and zeros.
    bytes b = pack_test::real_text(n / 4);
    bytes r = pack_test::random_bytes(n / 4, 11);
    b.insert(b.end(), r.begin(), r.end());
    b.insert(b.end(), b.begin(), b.begin() + static_cast<ptrdiff_t>(n / 4));
    b.resize(n, 0);
    return b;
}

struct input_case {
    const char* name;
    bytes data;
};

std::vector<input_case> inputs() {
    return {
        {"one byte", {0x42}},
        {"two equal bytes", {7, 7}},
        {"two bytes", {0, 255}},
        {"short text", bytes(reinterpret_cast<const uint8_t*>("abracadabra, abracadabra!"),
                             reinterpret_cast<const uint8_t*>("abracadabra, abracadabra!") + 25)},
        {"words", pack_test::words(150000, 5)},
        {"real text", pack_test::real_text(200000)},
        {"random", pack_test::random_bytes(70000, 9)},
        {"runs", test_data::runs(300000, 1)},
        {"zeros", bytes(400000, 0)},
        {"mixed", mixed(200000)},
    };
}

TEST(Method89Encoder, RoundTripsEveryVariantAndLevel) {
    for (const input_case& in : inputs()) {
        for (int variant : {1, 5, 9}) {
            for (int level : {1, 4, 6, 9}) {
                method89_options o;
                o.variant = variant;
                o.level = level;
                expect_round_trip(in.data, o,
                                  std::string(in.name) + " variant " + std::to_string(variant) +
                                      " level " + std::to_string(level));
            }
        }
    }
}

TEST(Method89Encoder, RoundTripsPropertyDigitsFlagsAndForms) {
    struct prop_case {
        int variant, lc, lp, pb, flags;
        bool short_form;
    };
    const prop_case cases[] = {
        {1, 3, 0, 2, -1, false},    // built-in property 0x5D
        {1, 0, 0, 0, -1, true},     // built-in property 0x00
        {1, 8, 4, 0, -1, false},    // the most literal context bits of variant 1
        {1, 3, 0, 5, -1, false},    // pb 5: position blocks share entries with later fields
        {1, 0, 0, 5, -1, true},     // property 225
        {1, 3, 3, 5, -1, false},    // property 255
        {5, 0, 0, 0, -1, true},     // built-in property of variants 5 and 9
        {5, 3, 2, 0, -1, false},    // property 0x5D of variant 5
        {5, 8, 5, 2, -1, false},    // lc + lp = 13: the largest table
        {5, 0, 5, 3, -1, true},     // lp 5
        {9, 3, 0, 2, 0x00, false},  // one literal record, slow gate
        {9, 3, 0, 2, 0x01, false},  // two literal records
        {9, 3, 0, 2, 0x02, true},   // four literal records
        {9, 3, 0, 2, 0x03, false},  // a record per literal bit
        {9, 3, 0, 2, 0x3C, false},  // every slot alternative
        {9, 1, 1, 1, 0x40, true},   // certain gate
        {9, 3, 0, 2, 0x80, false},  // bit 7 means nothing
        {9, 0, 0, 0, 0xFF, true},   // every flag
        {9, 4, 1, 3, -1, false},    // the encoder's own flags
    };
    const bytes text = pack_test::real_text(120000);
    const bytes m = mixed(90000);
    for (const prop_case& c : cases) {
        for (int level : {2, 6}) {
            method89_options o = props(c.variant, c.lc, c.lp, c.pb, c.flags, c.short_form);
            o.level = level;
            const std::string what = "variant " + std::to_string(c.variant) + " lc " +
                                     std::to_string(c.lc) + " lp " + std::to_string(c.lp) + " pb " +
                                     std::to_string(c.pb) + " flags " + std::to_string(c.flags) +
                                     (c.short_form ? " short" : "") + " level " +
                                     std::to_string(level);
            expect_round_trip(text, o, what + " text");
            expect_round_trip(m, o, what + " mixed");
        }
    }
}

TEST(Method89Encoder, HeaderAndPropertyBlock) {
    const bytes data = pack_test::words(1000, 1);
    static const uint8_t fixed[16] = {0x89, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00,
                                      'B',  'R',  'I',  'V',  'A',  'C',  'M',  'P'};
    struct header_case {
        int variant, lc, lp, pb, flags;
        bool short_form;
        int window_exponent;
        bytes after_size;  // parameter word and property block
    };
    const header_case cases[] = {
        // Full form, x = 2 (1000 bytes <= 1024): parameter word 5, built-in 0x5D.
        {1, 3, 0, 2, -1, false, -1, {0x0B, 0x11}},
        {1, 0, 0, 0, -1, false, 0, {0x03, 0x21}},       // x = 0: no limit
        {1, 1, 1, 1, -1, false, 15, {0x3F, 0x01, 55}},  // q = 1 + 9 + 45
        {5, 3, 2, 0, -1, false, -1, {0x0B, 0x05, 93}},  // q = 3 + 0 + 90
        {5, 0, 0, 0, -1, true, -1, {0x15}},             // the short form: property byte first
        {9, 0, 0, 0, 0x43, true, -1, {0x19, 0x43}},
        {9, 3, 0, 2, 0x03, false, -1, {0x0B, 0x09, 21, 0x03}},  // q = 3 + 18
    };
    for (const header_case& c : cases) {
        method89_options o = props(c.variant, c.lc, c.lp, c.pb, c.flags, c.short_form);
        o.window_exponent = c.window_exponent;
        const bytes packed = pack(data, o);
        ASSERT_GT(packed.size(), 18 + c.after_size.size());
        EXPECT_EQ(0, std::memcmp(packed.data(), fixed, 16));
        EXPECT_EQ(packed[16], 0x0E);  // 1000 = 7 << 7 | 104
        EXPECT_EQ(packed[17], 0xD1);
        EXPECT_TRUE(std::equal(c.after_size.begin(), c.after_size.end(), packed.begin() + 18))
            << "variant " << c.variant << " x " << c.window_exponent;
        expect_round_trip(data, o, "header case");
    }
}

TEST(Method89Encoder, WindowExponentFollowsTheSize) {
    // The smallest exponent that holds the size; sizes at a limit keep it, one more moves on.
    struct window_case {
        size_t size;
        uint8_t param;
    };
    const window_case cases[] = {
        {256, 0x03}, {257, 0x07}, {1u << 16, 0x23}, {(1u << 16) + 1, 0x27}};
    for (const window_case& c : cases) {
        const bytes data = test_data::runs(c.size, 1);
        method89_options o;
        o.level = 3;
        const bytes packed = pack(data, o);
        const size_t size_bytes = c.size < 128 ? 1 : c.size < 16384 ? 2 : 3;
        ASSERT_GT(packed.size(), 16 + size_bytes);
        EXPECT_EQ(packed[16 + size_bytes], c.param) << c.size;
        expect_round_trip(data, o, "window " + std::to_string(c.size));
    }
    // Past 8 MiB no exponent fits, and the stream says "no limit".
    const bytes big((8u << 20) + 1, 'x');
    method89_options o;
    o.level = 1;
    const bytes packed = pack(big, o);
    ASSERT_GT(packed.size(), 21u);
    EXPECT_EQ(packed[20], 0x03);
    expect_round_trip(big, o, "past 8 MiB");
}

TEST(Method89Encoder, LongMatchesUseTheEscape) {
    // Copies far beyond the high length tree: a long run, a long repeat of random bytes, and
    // lengths right at the escape boundary (266 and 267 bytes).
    bytes data = pack_test::random_bytes(50000, 4);
    data.insert(data.end(), data.begin(), data.end());
    data.insert(data.end(), 1u << 20, 0x33);
    for (size_t len : {265u, 266u, 267u, 268u, 520u}) {
        bytes piece = pack_test::random_bytes(len, static_cast<uint32_t>(len));
        data.push_back(1);
        data.insert(data.end(), piece.begin(), piece.end());
        data.push_back(2);
        data.insert(data.end(), piece.begin(), piece.end());
    }
    for (int variant : {1, 5, 9}) {
        for (int level : {1, 9}) {
            method89_options o;
            o.variant = variant;
            o.level = level;
            expect_round_trip(data, o, "escape variant " + std::to_string(variant));
        }
    }
    method89_options o;
    const bytes packed = pack(data, o);
    EXPECT_LT(packed.size(), 50000u + 5000u);  // the copies cost next to nothing
}

TEST(Method89Encoder, EmptyInputHasOnlyTheHeader) {
    method89_options o;
    const bytes packed = pack({}, o);
    ASSERT_GE(packed.size(), 17u);
    EXPECT_EQ(packed[16], 0x01);  // size 0
    EXPECT_EQ(unpacked_size(packed.data(), packed.size()), 0);
    uint8_t sink = 0xA5;
    EXPECT_EQ(unpack_packed(packed.data(), &sink, packed.size()), 0);
    EXPECT_EQ(sink, 0xA5);
}

TEST(Method89Encoder, RejectsOptionsItCannotWrite) {
    struct bad_case {
        const char* what;
        method89_options o;
        size_t size;
    };
    auto with = [](auto change) {
        method89_options o;
        change(o);
        return o;
    };
    const bad_case cases[] = {
        {"level 0", with([](method89_options& o) { o.level = 0; }), 10},
        {"level 10", with([](method89_options& o) { o.level = 10; }), 10},
        {"variant 3", with([](method89_options& o) { o.variant = 3; }), 10},
        {"lc 9", with([](method89_options& o) { o.lc = 9; }), 10},
        {"lp 5 in variant 1", with([](method89_options& o) { o.variant = 1, o.lp = 5; }), 10},
        {"pb 5 in variant 9", with([](method89_options& o) { o.pb = 5; }), 10},
        {"property above 255",
         with([](method89_options& o) { o.variant = 1, o.lc = 8, o.lp = 4, o.pb = 5; }), 10},
        {"flags in variant 5", with([](method89_options& o) { o.variant = 5, o.flags = 1; }), 10},
        {"flags 256", with([](method89_options& o) { o.flags = 256; }), 10},
        {"window too small", with([](method89_options& o) { o.window_exponent = 1; }), 513},
        {"window in the short form",
         with([](method89_options& o) { o.short_form = true, o.window_exponent = 3; }), 10},
        {"window 16", with([](method89_options& o) { o.window_exponent = 16; }), 10},
        {"nice length 7", with([](method89_options& o) { o.nice_len = 7; }), 10},
        {"nice length 274", with([](method89_options& o) { o.nice_len = 274; }), 10},
        {"size past 31 bits", method89_options{}, size_t{1} << 31},
    };
    const bytes small(1024, 'a');
    for (const bad_case& c : cases) {
        EXPECT_NE(method89_check_options(c.o, c.size), nullptr) << c.what;
        if (c.size <= small.size()) {
            EXPECT_TRUE(pack_method89(small.data(), c.size, c.o).empty()) << c.what;
        }
    }
    method89_options ok;
    ok.window_exponent = 1;
    EXPECT_EQ(method89_check_options(ok, 512), nullptr);  // a size equal to the limit fits
}

}  // namespace
