// Methods 0x83 and 0x85: hand-built bodies for each rule, failures, and round trips.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lz_reference_decoder.h"
#include "lz_test_encoder.h"
#include "pack/encoder/lz_encoder.h"
#include "packed_builder.h"
#include "support/test_data.h"
#include "unpack_check.h"

using namespace packed_test;

namespace {

bytes str(const std::string& s) {
    return bytes(s.begin(), s.end());
}

const std::string alphabet = "ABCDEFGHIJKLMNO";  // 15 literals

std::string repeated(const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

struct body_case {
    const char* what;
    uint8_t method;
    uint32_t size;
    bytes body;
    std::string expect;  // empty: the decode fails
};

const body_case body_cases[] = {
    {"0x83 literals and a match", 0x83, 9, {0x13, 'a', 'b', 'c', 0x55}, "abcabcabc"},
    {"0x85 literals and a match", 0x85, 9, {0x0C, 'a', 'b', 'c', 0x55}, "abcabcabc"},
    {"0x85 code 6 with a varint length", 0x85, 21, {0x03, 'x', 0x0D, 0x07}, std::string(21, 'x')},
    {"0x83 stop flag in the tag, length varint", 0x83, 3, {0x11, 'a', 0x01, 0x03}, "aaa"},
    {"0x83 one distance byte", 0x83, 8, {0x12, 'a', 'b', 0x50, 0x03}, "abababab"},
    {"0x83 distance = bytes written", 0x83, 5, {0x13, 'a', 'b', 'c', 0x15}, "abcab"},
    {"0x83 distance = bytes written + 1", 0x83, 5, {0x13, 'a', 'b', 'c', 0x17}, ""},
    {"0x83 match cut at the end", 0x83, 9, {0x13, 'a', 'b', 'c', 0xF5}, "abcabcabc"},
    {"0x83 varint length cut at the end",
     0x83,
     9,
     {0x13, 'a', 'b', 'c', 0x05, 0xFE, 0xFE, 0xFE, 0xFE, 0xFF},
     "abcabcabc"},
    {"0x83 huge distance", 0x83, 9, {0x13, 'a', 'b', 'c', 0x10, 0xFE, 0xFE, 0xFE, 0xFF}, ""},
    {"0x83 remaining matches after a full output", 0x83, 6, {0x33, 'a', 'b', 'c', 0x55}, "abcabc"},
    {"0x83 empty group", 0x83, 9, {0x00, 0x01, 0x01, 0x13, 'a', 'b', 'c', 0x55}, "abcabcabc"},
    {"0x83 group without matches",
     0x83,
     6,
     {0x02, 0x01, 'a', 'b', 0x14, 'c', 'd', 'e', 'f'},
     "abcdef"},
    {"0x83 match with an empty literal run",
     0x83,
     9,
     {0x13, 'a', 'b', 'c', 0x25, 0x10, 0x01, 0x25},
     "abcabcabc"},
    {"0x83 match in the first group with no literals", 0x83, 4, {0x10, 0x01, 0x11}, ""},
    {"0x83 literal run past the end", 0x83, 2, {0x13, 'a', 'b', 'c', 0x55}, ""},
    {"0x85 literal run past the end", 0x85, 2, {0x0C, 'a', 'b', 'c', 0x55}, ""},
    {"0x83 literal run past the input", 0x83, 9, {0x14, 'a', 'b', 'c'}, ""},
    {"0x83 huge match count, input runs out",
     0x83,
     100,
     {0x03, 0xFE, 0xFE, 0xFE, 0xFF, 'a', 'b', 'c', 0x15, 0x15},
     ""},
    {"0x85 count 16: 15 zero bits", 0x85, 16, bytes{0x00, 0x80} + str("0123456789abcdef"),
     "0123456789abcdef"},
    {"0x85 count 17: 16 zero bits and varint 01", 0x85, 17,
     bytes{0x00, 0x00, 0x01} + str("0123456789abcdefg"), "0123456789abcdefg"},
    {"0x85 count 18: varint 03", 0x85, 18, bytes{0x00, 0x00, 0x03} + str("0123456789abcdefgh"),
     "0123456789abcdefgh"},
    // Literals, then a new distance 5 (code 10 through the extension), code 6, code 1 and
    // code 0 against the recent distances 5, 1, 2, 3 -> 1, 5, 2, 3 -> 5, 1, 2, 3.
    {"0x85 recent distances", 0x85, 16,
     bytes{0x80} + str("abcdefgh") + bytes{0x08, 0x14, 0x01, 0x1D, 0x13, 0x11}, "abcdefghdeeehdee"},
    // Code 7 (distance 2), code 4 with v = 2 (2 + 3), code 5 with v = 1 (5 - 2).
    {"0x85 codes 4 and 5", 0x85, 15,
     bytes{0x80} + str("abcdefgh") + bytes{0x04, 0x1F, 0x29, 0x05, 0x1B, 0x03}, "abcdefghghfghfg"},
    {"0x85 code 5 down to distance 0", 0x85, 9, {0x0C, 'a', 'b', 'c', 0x1B, 0x01}, ""},
    {"0x85 code 5 wrapping negative", 0x85, 9, {0x0C, 'a', 'b', 'c', 0x1B, 0x05}, ""},
    {"0x85 recent distance not yet written", 0x85, 9, {0x0C, 'a', 'b', 'c', 0x17}, ""},
    {"0x85 huge code extension", 0x85, 9, {0x0C, 'a', 'b', 'c', 0x10, 0xFE, 0xFE, 0xFE, 0xFF}, ""},
    {"0x85 huge length is cut",
     0x85,
     9,
     {0x0C, 'a', 'b', 'c', 0x05, 0xFE, 0xFE, 0xFE, 0xFE, 0xFF},
     "abcabcabc"},
    {"0x85 huge match count, input runs out",
     0x85,
     100,
     {0x04, 'a', 0x00, 0x00, 0xFE, 0xFE, 0xFE, 0xFF, 0x0D, 0x0D},
     ""},
    {"0x85 bit byte missing", 0x85, 9, {0x0C, 'a', 'b', 'c', 0x55, 0x00}, "abcabcabc"},
    // Literal count 1 leaves seven zero bits; the match count takes them and two bits of the
    // next byte: 9 matches of code 6 (distance 1), length 2.
    {"0x85 count on into the next bit byte", 0x85, 19, bytes{0x01, 'a', 0x02} + bytes(9, 0x1D),
     std::string(19, 'a')},
    // With input and room to spare the decoders take their fast paths; the same rules hold.
    {"0x83 padded: distance = bytes written", 0x83, 131,
     bytes{0x2F} + str(alphabet) + bytes{0xF0, 0x1D, 0x01, 0xC7} + bytes(40, 0x01),
     alphabet + alphabet + "A" + std::string(100, 'A')},
    {"0x83 padded: distance = bytes written + 1", 0x83, 131,
     bytes{0x2F} + str(alphabet) + bytes{0xF0, 0x1F, 0x01, 0xC7} + bytes(40, 0x01), ""},
    // The same in a group that 0x83 decodes without bound tests of its own.
    {"0x83 padded, fast group: distance = bytes written", 0x83, 431,
     bytes{0x2F} + str(alphabet) + bytes{0xF0, 0x1D, 0x01, 0x06, 0x1F} + bytes(140, 0x01),
     alphabet + alphabet + "A" + std::string(400, 'A')},
    {"0x83 padded, fast group: distance = bytes written + 1", 0x83, 431,
     bytes{0x2F} + str(alphabet) + bytes{0xF0, 0x1F, 0x01, 0x06, 0x1F} + bytes(140, 0x01), ""},
    // A match count from a varint, with room to spare: 20 matches of 3 (distance 2) and one
    // of 300, then a literal count from a varint.
    {"0x83 padded: matches from a varint count", 0x83, 382,
     bytes{0x02, 0x2B, 'a', 'b'} + bytes(20, 0x23) + bytes{0x03, 0x04, 0x57, 0x10, 0x29} +
         bytes(20, 'c') + bytes(150, 0x01),
     repeated("ab", 181) + std::string(20, 'c')},
    {"0x85 padded: distance = bytes written", 0x85, 131,
     bytes{0x00, 0x40} + str(alphabet) + bytes{0x01, 0xF8, 0x03, 0x0D, 0xA7} + bytes(40, 0x01),
     alphabet + alphabet + "A" + std::string(100, 'A')},
    {"0x85 padded: distance = bytes written + 1", 0x85, 131,
     bytes{0x00, 0x40} + str(alphabet) + bytes{0x01, 0xFA, 0x03, 0x0D, 0xA7} + bytes(40, 0x01), ""},
};

TEST(LzMethods, HandBuiltBodies) {
    for (const auto& c : body_cases) {
        bytes packed = lz_packed(c.method, c.size, c.body);
        unpack_outcome r = unpack_checked(packed, c.size);
        EXPECT_EQ(r.rc, c.expect.empty() ? -1 : 0) << c.what;
        EXPECT_TRUE(r.guard_intact) << c.what;
        if (!c.expect.empty() && r.rc == 0) {
            EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.expect) << c.what;
            EXPECT_TRUE(r.fully_written) << c.what;
        }
    }
}

TEST(LzMethods, EveryTruncationFails) {
    // Each successful body needs all of its bytes (the cases with trailing bytes aside).
    for (const auto& c : body_cases) {
        std::string what = c.what;
        if (c.expect.empty() || what.find("missing") != std::string::npos ||
            what.find("padded") != std::string::npos)
            continue;
        for (size_t n = 0; n < c.body.size(); ++n) {
            bytes cut(c.body.begin(), c.body.begin() + n);
            unpack_outcome r = unpack_checked(lz_packed(c.method, c.size, cut), c.size);
            EXPECT_EQ(r.rc, -1) << c.what << ", " << n << " bytes";
            EXPECT_TRUE(r.guard_intact) << c.what;
        }
    }
}

TEST(LzMethods, RoundTrips) {
    for (uint8_t method : {0x83, 0x85}) {
        for (size_t n : {1, 3, 17, 100, 5000, 200000}) {
            bytes d = test_data::mixed(n, static_cast<uint32_t>(n));
            unpack_outcome r = unpack_checked(lz_pack(method, d));
            ASSERT_EQ(r.rc, 0) << int(method) << ", " << n;
            EXPECT_TRUE(r.out == d) << int(method) << ", " << n;
            EXPECT_TRUE(r.guard_intact && r.fully_written) << int(method) << ", " << n;
        }
    }
}

// Offset of the body in an LZ stream: after the header, the size, the parameter word, the
// extra field when there is one, and the reserved field.
size_t lz_body_offset(const bytes& packed) {
    size_t i = 16;
    auto skip_varint = [&] {
        while (i < packed.size() && !(packed[i] & 1)) ++i;
        ++i;
    };
    skip_varint();
    bool extra = (packed[i] >> 1) & 0x40;  // bit 6 of the parameter word's value
    skip_varint();
    if (extra) skip_varint();
    skip_varint();
    return i;
}

TEST(LzMethods, AgreeWithTheReferenceOnDamagedStreams) {
    // The decoders' fast paths and careful steps against the format's rules one byte at a
    // time: streams from both encoders, with bits flipped, bytes replaced, inserted or cut.
    std::mt19937 rng(11);
    for (uint8_t method : {0x83, 0x85}) {
        for (size_t n : {300, 5000, 70000}) {
            bytes d = test_data::mixed(n, static_cast<uint32_t>(n) + method);
            bytes packed_by_tool;
            ASSERT_TRUE(pack_lz(method, d.data(), d.size(), 9, packed_by_tool));
            for (const bytes& good : {lz_pack(method, d), packed_by_tool}) {
                const size_t body = lz_body_offset(good);
                for (int i = 0; i < 150; ++i) {
                    bytes bad = good;
                    size_t at = body + rng() % (bad.size() - body);
                    switch (i % 4) {
                        case 0:
                            bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                            break;
                        case 1:
                            bad[at] = static_cast<uint8_t>(rng());
                            break;
                        case 2:
                            bad.insert(bad.begin() + static_cast<long>(at),
                                       static_cast<uint8_t>(rng()));
                            break;
                        case 3:
                            bad.resize(at);
                            break;
                    }
                    bytes expect;
                    int expect_rc = reference_lz_decode(
                        method, bytes(bad.begin() + static_cast<long>(body), bad.end()),
                        static_cast<uint32_t>(n), expect);
                    unpack_outcome r = unpack_checked(bad, n);
                    ASSERT_EQ(r.rc, expect_rc) << int(method) << ", " << n << ", case " << i;
                    EXPECT_TRUE(r.guard_intact);
                    if (r.rc == 0) {
                        EXPECT_TRUE(r.out == expect) << int(method) << ", " << n << ", case " << i;
                    }
                }
            }
        }
    }
}

TEST(LzMethods, DamagedRoundTripsNeverOverrun) {
    // Flipped bytes anywhere in a valid body: any result, but within the bounds.
    std::mt19937 rng(7);
    bytes d = test_data::mixed(3000, 3);
    for (uint8_t method : {0x83, 0x85}) {
        bytes good = lz_pack(method, d);
        for (int i = 0; i < 300; ++i) {
            bytes bad = good;
            bad[20 + rng() % (bad.size() - 20)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            unpack_outcome r = unpack_checked(bad, d.size());
            EXPECT_TRUE(r.guard_intact);
            if (r.rc == 0) {
                EXPECT_TRUE(r.fully_written);
            }
        }
    }
}

}  // namespace
