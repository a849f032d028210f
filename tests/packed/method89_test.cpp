// Method 0x89: property blocks, round trips through the test encoder for every variant, the
// edge cases of the symbol grammar, and each failure built into a stream.
#include "packed/method89.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "packed_builder.h"
#include "rc_test_encoder.h"
#include "unpack_check.h"

using namespace method89;
using namespace packed_test;

namespace {

struct property_case {
    bytes block;
    bool ok;
    uint32_t variant = 0, lc = 0, lp = 0, pb = 0, flags = 0;
};

TEST(Method89Properties, FirstByteAndPropertyByte) {
    const property_case cases[] = {
        {{0x11}, true, 1, 3, 0, 2, 0},  // built-in 0x5D
        {{0x21}, true, 1, 0, 0, 0, 0},  // built-in 0x00
        {{0x15}, true, 5, 0, 0, 0, 0},  // built-in 0x00
        {{0x19, 0x43}, true, 9, 0, 0, 0, 0x43},
        {{0x01, 0x5D}, true, 1, 3, 0, 2, 0},  // lc 3, lp 0, pb 2
        {{0x05, 0x5D}, true, 5, 3, 2, 0, 0},  // lc 3, pb 0, lp 2
        {{0x01, 225}, true, 1, 0, 0, 5, 0},   // pb 5
        {{0x05, 228}, true, 5, 3, 5, 0, 0},   // lp 5
        {{0x09, 0xFF, 0x07}, true, 9, 3, 5, 3, 0x07},
        {{0x31}, false},
        {{0x25}, false},
        {{0x29, 0x00}, false},
        {{0x00, 0x00}, false},
        {{0x02, 0x00}, false},
        {{0x0D, 0x00}, false},
        {{0x1F}, false},
        {{}, false},
        {{0x01}, false},  // property byte missing
        {{0x19}, false},  // flags byte missing
        {{0x09, 0x00}, false},
    };
    for (const auto& c : cases) {
        byte_cursor in{c.block.data(), c.block.data() + c.block.size()};
        properties p{};
        std::string what = c.block.empty() ? "empty" : std::to_string(c.block[0]);
        ASSERT_EQ(read_properties(in, p), c.ok) << what;
        if (!c.ok) continue;
        EXPECT_EQ(in.pos, in.end) << what;
        EXPECT_EQ(p.variant, c.variant) << what;
        EXPECT_EQ(p.digits.lc, c.lc) << what;
        EXPECT_EQ(p.digits.lp, c.lp) << what;
        EXPECT_EQ(p.digits.pb, c.pb) << what;
        EXPECT_EQ(p.flags, c.flags) << what;
    }
}

// Random symbols of every kind, legal at each point, until the data has n bytes.
void random_symbols(rc_test_encoder& e, size_t n, std::mt19937& rng) {
    e.literal(static_cast<uint8_t>(rng()));
    while (e.data.size() < n) {
        size_t pos = e.data.size();
        uint32_t pick = rng() % 16;
        uint64_t count = 2 + (rng() % 4 == 0 ? rng() % 300 : rng() % 10);
        if (rng() % 64 == 0) count = 267 + rng() % 5000;  // length escapes
        if (pick < 6) {
            uint8_t byte = static_cast<uint8_t>(rng());
            // Near the byte at rep0, so that matched literals agree for a while.
            if (e.after_match && rng() % 2) byte = e.data[pos - e.rep[0]] ^ (0x80u >> (rng() % 9));
            e.literal(byte);
        } else if (pick < 10) {
            size_t scale = std::vector<size_t>{4, 16, 200, 5000, pos}[rng() % 5];
            e.match(1 + rng() % std::min(pos, scale), count);
        } else if (pick < 14) {
            uint32_t index = rng() % 4;
            if (e.rep[index] <= pos) e.repeat(index, count);
        } else {
            e.short_repeat();
        }
    }
}

struct model_config {
    uint32_t variant, property, flags;
    int builtin;
};

const model_config configs[] = {
    {1, 0x5D, 0, 0}, {1, 0, 0, 2},       {1, 225, 0, 0},   {1, 44, 0, 0},      {1, 0, 0, 1},
    {5, 0x5D, 0, 0}, {5, 0, 0, 1},       {5, 228, 0, 0},   {5, 8, 0, 0},       {9, 0x5D, 0, 0},
    {9, 0, 0x03, 1}, {9, 0x5D, 0x7F, 0}, {9, 12, 0x41, 0}, {9, 0x5D, 0x96, 0}, {9, 200, 0x22, 0},
};

TEST(Method89, RoundTripsAcrossVariants) {
    uint32_t seed = 1;
    for (const auto& c : configs) {
        for (size_t n : {1, 2, 40, 3000, 60000}) {
            std::mt19937 rng(seed++);
            rc_test_encoder e(c.variant, c.property, c.flags, c.builtin);
            // Now and then new parameters, from the whole range, for a re-tuned record.
            e.retune = [&](uint32_t) {
                retune_answer a;
                if (rng() % 3 == 0) a = {1, 0, uint32_t(rng() % 15), uint32_t(rng() % 16)};
                return a;
            };
            random_symbols(e, n, rng);
            bytes packed = rc_packed(static_cast<uint32_t>(e.data.size()), e.finish());
            unpack_outcome r = unpack_checked(packed);
            std::string what = std::to_string(c.variant) + "/" + std::to_string(c.property) + "/" +
                               std::to_string(c.flags) + " n=" + std::to_string(n);
            ASSERT_EQ(r.rc, 0) << what;
            EXPECT_TRUE(r.out == e.data) << what;
            EXPECT_TRUE(r.guard_intact && r.fully_written) << what;
        }
    }
}

// Decodes the encoder's stream with a header declaring `size` (default: all its data).
unpack_outcome decode(rc_test_encoder& e, int64_t size = -1) {
    uint32_t n = size < 0 ? static_cast<uint32_t>(e.data.size()) : static_cast<uint32_t>(size);
    return unpack_checked(rc_packed(n, e.finish()));
}

std::string text(const unpack_outcome& r) {
    return std::string(r.out.begin(), r.out.end());
}

TEST(Method89, RetunesWithNewParameters) {
    // Literal-heavy data re-tunes the literal records every 8192 bits; each re-tune here
    // brings new parameters from the whole range, including frozen rates and a + b >= 16.
    for (uint32_t flags : {0x00, 0x03, 0x7D}) {
        for (uint32_t variant : {5, 9}) {
            std::mt19937 rng(flags + variant);
            rc_test_encoder e(variant, 0x5D, flags);
            e.retune = [&](uint32_t) {
                return retune_answer{1, uint32_t(rng() % 2), uint32_t(rng() % 15),
                                     uint32_t(rng() % 16)};
            };
            for (int i = 0; i < 40000; ++i) {
                if (i % 50 == 49)
                    e.match(1 + rng() % e.data.size(), 2 + rng() % 30);
                else
                    e.literal(static_cast<uint8_t>(rng() % 64 + 32));
            }
            unpack_outcome r = decode(e);
            EXPECT_EQ(r.rc, 0) << variant << "/" << flags;
            EXPECT_TRUE(r.out == e.data) << variant << "/" << flags;
            EXPECT_GT(e.retunes, 30u) << variant << "/" << flags;
        }
    }
}

TEST(Method89, SymbolEdgeCases) {
    for (uint32_t variant : {1, 5, 9}) {
        SCOPED_TRACE(variant);
        {  // Unpacked size 1: one is-match bit and one literal.
            rc_test_encoder e(variant, 0x5D);
            e.literal('z');
            EXPECT_EQ(text(decode(e)), "z");
        }
        {  // A short repeat right after the first byte copies it (rep0 starts at 1).
            rc_test_encoder e(variant, 0x5D);
            e.literal('q');
            e.short_repeat();
            EXPECT_EQ(text(decode(e)), "qq");
        }
        {  // The starting rep3 of 4 reaches the first byte of four.
            rc_test_encoder e(variant, 0x5D);
            for (char ch : std::string("abcd")) e.literal(ch);
            e.repeat(3, 3);
            e.repeat(2, 2);  // rep2 is now the old rep1, 2
            EXPECT_EQ(text(decode(e)), "abcdabcbc");
        }
        {  // Matched literals: top bit differs, last bit differs, all bits agree.
            rc_test_encoder e(variant, 0x5D);
            e.literal('a');
            e.match(1, 3);
            e.literal(0xE1);
            e.repeat(1, 2);
            e.literal(0x60);
            e.repeat(0, 2);
            e.literal('a');
            unpack_outcome r = decode(e);
            EXPECT_EQ(r.rc, 0);
            EXPECT_TRUE(r.out == e.data);
        }
        {  // Distance equal to pos starts at the first byte; one more fails.
            rc_test_encoder ok(variant, 0x5D), bad(variant, 0x5D);
            for (char ch : std::string("abc")) ok.literal(ch), bad.literal(ch);
            ok.match(3, 2);
            bad.match(4, 2);
            bad.literal('x');
            EXPECT_EQ(text(decode(ok)), "abcab");
            unpack_outcome r = decode(bad, 6);
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(text(r).substr(0, 3), "abc");  // what came before stays
            EXPECT_TRUE(r.guard_intact);
        }
        {  // A length past the unpacked size fills the output exactly.
            rc_test_encoder e(variant, 0x5D);
            e.literal('a');
            e.match(1, 1000);
            unpack_outcome r = decode(e, 500);
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(text(r), std::string(500, 'a'));
            EXPECT_TRUE(r.guard_intact && r.fully_written);
        }
        {  // The longest escapes: counts beyond 32 bits are cut like any other.
            rc_test_encoder e(variant, 0x5D);
            e.literal('a');
            e.literal('b');
            e.match(2, (uint64_t{1} << 40) + 12345);
            unpack_outcome r = decode(e, 70000);
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.out[69999], 'b');
            EXPECT_TRUE(r.guard_intact && r.fully_written);
        }
        {  // Distances of every slot up to 2^24, against data long enough for them.
            rc_test_encoder e(variant, 0);
            e.literal('a');
            e.match(1, (1u << 24) + 10);
            for (uint32_t d = 1; d <= (1u << 24); d = d * 2 + 1) {
                e.literal(static_cast<uint8_t>(d));
                e.match(d, 2);
                e.match(d + 1, 3);
            }
            unpack_outcome r = decode(e);
            EXPECT_EQ(r.rc, 0);
            EXPECT_TRUE(r.out == e.data);
        }
    }
}

struct failure_case {
    const char* what;
    std::function<void(rc_test_encoder&)> build;
    uint32_t variant = 5;
};

TEST(Method89, FailuresBuiltIntoStreams) {
    const failure_case cases[] = {
        {"first is-match bit equal to F",
         [](rc_test_encoder& e) {
             e.bit(is_match(0, 0), e.slots[slot_match_first], e.f);
             e.bit(literal_tree(0), literal_record, 1);
         }},
        {"first is-match bit equal to F, variant 1",
         [](rc_test_encoder& e) { e.bit(is_match(0, 0), 0, e.f); }, 1},
        {"marker bit 0",
         [](rc_test_encoder& e) {
             for (char ch : std::string("abcd")) e.literal(ch);
             e.repeat(3, 2, 0);
         }},
        {"marker bit 0, variant 9",
         [](rc_test_encoder& e) {
             for (char ch : std::string("abcd")) e.literal(ch);
             e.repeat(3, 2, 0);
         },
         9},
        {"gate 0 at the first re-tune",
         [](rc_test_encoder& e) {
             e.retune = [](uint32_t) { return retune_answer{0, 1, 0, 0}; };
             e.literal('a');
         }},
        {"precision 15",
         [](rc_test_encoder& e) {
             e.retune = [](uint32_t) { return retune_answer{1, 0, 15, 3}; };
             e.literal('a');
         },
         9},
        {"gate 0 after the period",
         [](rc_test_encoder& e) {
             e.retune = [&e](uint32_t) { return retune_answer{e.retunes < 9 ? 1u : 0u, 1, 0, 0}; };
             for (int i = 0; i < 20000; ++i) e.literal(static_cast<uint8_t>(i * 7));
         }},
        {"distance beyond pos",
         [](rc_test_encoder& e) {
             e.literal('a');
             e.match(2, 2);
         }},
        {"repeat of a distance not yet written",
         [](rc_test_encoder& e) {
             e.literal('a');
             e.repeat(2, 2);
         }},
        {"distance 2^32 (D = 2^32 - 1)",
         [](rc_test_encoder& e) {
             e.literal('a');
             e.match(1, 2);
             e.match(uint64_t{1} << 32, 2);
         }},
        {"distance 2^31",
         [](rc_test_encoder& e) {
             e.literal('a');
             e.match(uint64_t{1} << 31, 2);
         },
         1},
    };
    for (const auto& c : cases) {
        rc_test_encoder e(c.variant, 0x5D);
        c.build(e);
        for (int i = 0; i < 8; ++i) e.literal('z');  // more symbols after the fault
        unpack_outcome r = decode(e, static_cast<int64_t>(e.data.size()) + 1);
        EXPECT_EQ(r.rc, -1) << c.what;
        EXPECT_TRUE(r.guard_intact) << c.what;
    }
    {  // Nothing is written when the first bit fails.
        rc_test_encoder e(5, 0);
        cases[0].build(e);
        unpack_outcome r = decode(e, 5);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), 0), 5);
    }
}

TEST(Method89, TruncatedStreams) {
    // The coder may read up to four zero bytes past the end: trailing zero bytes can go.
    // Needing a fifth fails the decode. (A stream cut just before its end can still decode
    // to garbage within those four bytes, for instance through one long match; the cuts
    // here leave too much output for that.)
    int trimmed = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        rc_test_encoder e(seed % 2 ? 5 : 1, 0x5D);
        random_symbols(e, 500 + seed * 37, rng);
        bytes stream = e.finish();
        uint32_t n = static_cast<uint32_t>(e.data.size());
        bytes zeros_off = stream;
        while (zeros_off.back() == 0 && stream.size() - zeros_off.size() < 4) zeros_off.pop_back();
        if (zeros_off.size() < stream.size()) {
            ++trimmed;
            unpack_outcome r = unpack_checked(rc_packed(n, zeros_off));
            EXPECT_EQ(r.rc, 0) << seed;
            EXPECT_TRUE(r.out == e.data) << seed;
        }
        for (size_t cut = std::max<size_t>(stream.size() / 4, 8); cut <= stream.size();
             cut += 1 + cut / 8) {
            bytes s(stream.begin(), stream.end() - static_cast<ptrdiff_t>(cut));
            unpack_outcome r = unpack_checked(rc_packed(n, s));
            EXPECT_EQ(r.rc, -1) << seed << ", cut " << cut;
            EXPECT_TRUE(r.guard_intact);
        }
    }
    EXPECT_GT(trimmed, 0);
}

TEST(Method89, DamagedStreamsStayInBounds) {
    std::mt19937 rng(99);
    for (const auto& c : configs) {
        rc_test_encoder e(c.variant, c.property, c.flags, c.builtin);
        random_symbols(e, 2000, rng);
        bytes good = rc_packed(static_cast<uint32_t>(e.data.size()), e.finish());
        for (int i = 0; i < 40; ++i) {
            bytes bad = good;
            size_t at = 20 + rng() % (bad.size() - 20);
            bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            unpack_outcome r = unpack_checked(bad, e.data.size());
            EXPECT_TRUE(r.guard_intact);
            if (r.rc == 0) {
                EXPECT_TRUE(r.fully_written);
            }
        }
    }
}

}  // namespace
