// The LZ encoders of methods 0x83 and 0x85, checked through the host's decoder: the bytes of
// known streams, every coding path of the body writers, and whole inputs at every level.
#include <gtest/gtest.h>

#include "pack/encoder/lz_encoder.h"
#include "pack/encoder/method83_format.h"
#include "pack/encoder/method85_format.h"
#include "pack_test_data.h"

namespace {

using namespace pack_test;

const uint8_t methods[] = {0x83, 0x85};

// The bytes a parse stands for: literals from a random stream, matches copied forward.
bytes expand(const std::vector<lz_token>& tokens, uint32_t seed) {
    size_t total = 0;
    for (const lz_token& t : tokens) total += t.len;
    const bytes lit = random_bytes(total, seed);
    bytes out;
    for (const lz_token& t : tokens) {
        for (uint32_t i = 0; i < t.len; ++i) {
            out.push_back(t.dist == 0 ? lit[out.size()] : out[out.size() - t.dist]);
        }
    }
    return out;
}

// Builds a stream from a given parse, bypassing the encoder's own search. The token lengths must
// add up to data.size(), since the header states that size and the body writer takes its literals
// from data at the positions the tokens imply.
bytes write_stream(uint8_t method, const bytes& data, const std::vector<lz_token>& tokens) {
    bytes s;
    write_packed_header(s, method, static_cast<uint32_t>(data.size()),
                        window_exponent_for(static_cast<uint32_t>(data.size())));
    if (method == 0x83) {
        write_method83_body(data.data(), tokens, s);
    } else {
        write_method85_body(data.data(), tokens, s);
    }
    return s;
}

TEST(PackLz, KnownStreamsHaveTheirBytes) {
    const bytes abc = {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'};
    const std::vector<lz_token> abc_tokens = {{3, 0}, {6, 3}};
    // 3 literals and one match at distance 3 of length 6: the group tag 13 or the bit byte 0C,
    // then the match tag 55 (method 0x85: recent distance 3 is code 2).
    bytes s83 = write_stream(0x83, abc, abc_tokens);
    bytes s85 = write_stream(0x85, abc, abc_tokens);
    // The header takes the first 19 bytes of these streams, so only the body is compared here. The
    // unpack calls below cover the two together.
    EXPECT_EQ(bytes(s83.begin() + 19, s83.end()), (bytes{0x13, 'a', 'b', 'c', 0x55}));
    EXPECT_EQ(bytes(s85.begin() + 19, s85.end()), (bytes{0x0C, 'a', 'b', 'c', 0x55}));
    EXPECT_EQ(unpack(s83), abc);
    EXPECT_EQ(unpack(s85), abc);

    // 21 x: the most recent distance is 1 (code 0), length 20 in an offset varint (3 + 17).
    const bytes x(21, 'x');
    bytes run = write_stream(0x85, x, {{1, 0}, {20, 1}});
    EXPECT_EQ(bytes(run.begin() + 19, run.end()), (bytes{0x03, 'x', 0x01, 0x07}));
    EXPECT_EQ(unpack(run), x);
}

// Parses that reach every count, distance and length form of both bodies.
struct token_case {
    const char* name;
    std::vector<lz_token> tokens;
};

std::vector<token_case> token_cases() {
    // Short matches stand between the literal runs so that each run is counted by itself. The
    // lengths sit on both sides of a change of form: counted from 17, as in the run of x above,
    // 144 leaves 127, which fits seven bits, and 145 leaves 128, which does not.
    std::vector<token_case> c = {
        {"single literal", {{1, 0}}},
        {"ends in a match", {{2, 0}, {2, 1}}},
        {"literal runs at the count limits",
         {{15, 0},
          {2, 1},
          {16, 0},
          {2, 1},
          {17, 0},
          {2, 1},
          {18, 0},
          {2, 1},
          {144, 0},
          {2, 1},
          {145, 0},
          {2, 1},
          {16401, 0},
          {2, 1},
          {16402, 0}}},
        {"lengths at the nibble and varint limits",
         {{40, 0},
          {16, 9},
          {17, 9},
          {18, 9},
          {128, 9},
          {129, 9},
          {144, 9},
          {145, 9},
          {100000, 9},
          {1, 0}}},
        {"distances at the form limits",
         {{3000, 0},
          {2, 1},
          {2, 2},
          {3, 3},
          {3, 8},
          {3, 9},
          {4, 1024},
          {4, 1025},
          {4, 1027},
          {4, 1028},
          {5, 2900},
          {1, 0}}},
        {"recent distances and deltas",
         {{2500, 0},
          {5, 1000},
          {5, 1001},
          {5, 999},
          {5, 1000},
          {5, 1001},
          {5, 1130},
          {5, 870},
          {5, 2000},
          {3, 0},
          {5, 999},
          {5, 1000},
          {4, 2000},
          {5, 1001}}},
    };
    // Matches in a row past the count limits of both methods.
    std::vector<lz_token> many = {{20, 0}};
    // No literals come between these matches. The distances cycle through 3 to 9, so neighbours
    // differ, while the 17 further down all repeat distance 2.
    for (int i = 0; i < 40; ++i) many.push_back({2, static_cast<uint32_t>(3 + i % 7)});
    many.push_back({5, 0});
    for (int i = 0; i < 17; ++i) many.push_back({3, 2});
    c.push_back({"match runs past the count limits", many});
    // Distances beyond 2^17 and 2^21.
    c.push_back(
        {"far distances", {{3000000, 0}, {50, 200000}, {50, 2500000}, {50, 2999000}, {7, 0}}});
    return c;
}

// The parses are fed to the writers directly, so forms that the encoder would seldom or never
// choose for real input are still written and decoded.
TEST(PackLz, BodyWritersCodeEveryForm) {
    for (const token_case& c : token_cases()) {
        const bytes data = expand(c.tokens, 11);
        for (uint8_t m : methods) {
            EXPECT_EQ(unpack(write_stream(m, data, c.tokens)), data)
                << c.name << ", method " << std::hex << int(m);
        }
    }
}

struct input_case {
    const char* name;
    bytes data;
};

std::vector<input_case> inputs() {
    std::vector<input_case> c;
    c.push_back({"one byte", {0x5A}});
    c.push_back({"two bytes", {0x00, 0x00}});
    c.push_back({"256 bytes, the smallest window", words(256, 4)});
    c.push_back({"257 bytes, one past it", words(257, 4)});
    c.push_back({"long run", bytes(1 << 20, 0)});
    bytes period;
    // The index stays within 0 to 2, so the string's terminator is never used. 100000 is not a
    // multiple of 3, which makes the data end in the middle of a period.
    for (int i = 0; i < 100000; ++i) period.push_back(static_cast<uint8_t>("abc"[i % 3]));
    c.push_back({"short period", period});
    c.push_back({"incompressible", random_bytes(65536, 5)});
    c.push_back({"real text", real_text(300000)});
    c.push_back({"word text", words(200000, 6)});
    // A random block seen again 300 KiB later and then with one byte changed in its middle.
    bytes r = random_bytes(300000, 9);
    bytes far = r;
    far.insert(far.end(), r.begin(), r.end());
    // Changed only after both earlier copies are in `far`, so just the third one differs. Its
    // match at distance 300000 breaks off at byte 150000 and has to be taken up again after it.
    r[150000] ^= 1;
    far.insert(far.end(), r.begin(), r.end());
    c.push_back({"far repeats", far});
    return c;
}

TEST(PackLz, EveryLevelRoundTrips) {
    for (const input_case& c : inputs()) {
        for (uint8_t m : methods) {
            for (int level = 1; level <= 9; ++level) {
                // Declared inside the loop so that each level starts with an empty output.
                bytes packed;
                ASSERT_TRUE(pack_lz(m, c.data.data(), c.data.size(), level, packed));
                ASSERT_EQ(unpack(packed), c.data) << c.name << ", method " << std::hex << int(m)
                                                  << std::dec << ", level " << level;
            }
        }
    }
}

TEST(PackLz, PacksAsSmallAsTheDataAllows) {
    const bytes zeros(1 << 20, 0);
    const bytes noise = random_bytes(65536, 5);
    const bytes text = real_text(300000);
    for (uint8_t m : methods) {
        // Kept outside the level loop because the comparison of levels 1 and 9 comes after it.
        // Levels in between are not compared with one another, only held to the fixed bounds.
        size_t text1 = 0, text9 = 0;
        for (int level = 1; level <= 9; ++level) {
            bytes z, n, t;
            pack_lz(m, zeros.data(), zeros.size(), level, z);
            pack_lz(m, noise.data(), noise.size(), level, n);
            pack_lz(m, text.data(), text.size(), level, t);
            EXPECT_LT(z.size(), 64u) << "run, level " << level;
            // The header and a few count bytes at most.
            EXPECT_LE(n.size(), noise.size() + 48) << "noise, level " << level;
            if (level == 1) text1 = t.size();
            if (level == 9) text9 = t.size();
        }
        EXPECT_LT(text9, text1) << std::hex << int(m);
        EXPECT_LT(text9, text.size() / 3) << std::hex << int(m);
    }
}

TEST(PackLz, InputSizesAtTheWindowLimit) {
    bytes big(lz_max_input, 0);
    const bytes r = random_bytes(4096, 3);
    // Noise in the last 4096 bytes gives the long run of zeros an end, so the decoder has to
    // produce literals right up to the limit of the size.
    std::copy(r.begin(), r.end(), big.end() - 4096);
    for (uint8_t m : methods) {
        bytes packed;
        ASSERT_TRUE(pack_lz(m, big.data(), big.size(), 1, packed));
        // Shifts bind tighter than |, so this is 15 << 1 = 30, with 1 added 31, shifted again 62,
        // and with the last bit 63.
        EXPECT_EQ(packed[16 + 4], (1 | 15 << 1) << 1 | 1) << "window exponent 15";
        EXPECT_EQ(unpack(packed), big);

        bytes none;
        // One byte is added for the failing call and taken off again, so the next method starts
        // from exactly lz_max_input bytes. data() is asked for anew in each call because growing
        // the vector may move its storage.
        big.push_back(0);
        EXPECT_FALSE(pack_lz(m, big.data(), big.size(), 1, none)) << "one byte past 8 MiB";
        big.pop_back();
        EXPECT_FALSE(pack_lz(m, big.data(), 0, 1, none)) << "empty input";
        // Both refusals above were given this vector, so it also shows that a refused call writes
        // no partial header.
        EXPECT_TRUE(none.empty());
    }
    bytes none;
    EXPECT_FALSE(pack_lz(0x89, r.data(), r.size(), 1, none));
}

TEST(PackLz, ReportsProgressInOrder) {
    // 5 << 19 is 2621440 bytes, 2.5 MiB, enough input for progress to be reported at least twice.
    const bytes text = words(5 << 19, 12);
    for (int level : {1, 7}) {
        uint64_t last = 0;
        int calls = 0;
        bytes packed;
        pack_lz(0x85, text.data(), text.size(), level, packed, [&](uint64_t done, uint64_t total) {
            EXPECT_EQ(total, text.size());
            // Equal values are allowed, so a repeated report passes but one that goes backwards
            // fails. `last` starts at 0, which lets the first call report 0 as well.
            EXPECT_GE(done, last);
            EXPECT_LE(done, total);
            last = done;
            ++calls;
        });
        EXPECT_GE(calls, 2) << "level " << level;
    }
}

}  // namespace
