// Method 0x89 decoded in pieces: whatever the room, the input given at a time and the window
// kept, the result is the whole decode's, and damage fails as it does there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "pack/encoder/method89_encoder.h"
#include "packed/method89.h"
#include "packed/packed_header.h"
#include "rc_test_encoder.h"
#include "support/test_data.h"

using namespace packed_test;
using test_data::bytes;

namespace {

// A body (property block and coded stream) with the size it unpacks to.
struct body {
    bytes data;
    uint32_t size;
};

body body_of(const bytes& packed) {
    packed_fields f;
    EXPECT_TRUE(read_packed_fields(packed.data(), packed.size(), f));
    return {bytes(packed.begin() + static_cast<ptrdiff_t>(f.body_at), packed.end()), f.size};
}

std::optional<bytes> whole(const body& b) {
    bytes out(b.size);
    if (decode_method89({b.data.data(), b.data.data() + b.data.size()}, out.data(), b.size) != 0)
        return std::nullopt;
    return out;
}

// How a decode in pieces is fed: output room per call (first call: `first_room` when not 0),
// input bytes added per refill, and how far back the distances may reach.
struct feeding {
    size_t room = 1 << 20;
    size_t first_room = 0;
    size_t input_step = 1 << 20;
    uint32_t reach = 0;  // 0: the whole size
};

// Decodes in pieces into a window of reach + room bytes that slides when full, as the
// unpacking tool does; nullopt when the decode reports damage.
std::optional<bytes> in_pieces(const body& b, const feeding& how) {
    const uint32_t reach = how.reach != 0 ? how.reach : b.size;
    bytes window(size_t{reach} + how.room), out;
    // The input as a caller holds it: what it has read so far, minus what the decoder took.
    // The property block is there from the start.
    size_t given = std::min(std::max<size_t>(how.input_step, 3), b.data.size());
    byte_cursor in{b.data.data(), b.data.data() + given};
    method89_resumable d;
    if (!method89_resume_begin(d, in, b.size, reach)) {
        method89_resume_end(d);
        return std::nullopt;
    }
    uint8_t* op = window.data();
    std::optional<bytes> result;
    for (size_t calls = 0;; ++calls) {
        const size_t room = calls == 0 && how.first_room != 0 ? how.first_room : how.room;
        uint8_t* end = op + std::min<size_t>(room, window.data() + window.size() - op);
        uint8_t* const from = op;
        const bool final = given == b.data.size();
        const resume_result r = method89_resume(d, in, final, window.data(), op, end);
        out.insert(out.end(), from, op);
        if (r == resume_result::damaged) break;
        if (r == resume_result::finished) {
            result = out;
            break;
        }
        if (r == resume_result::need_input) {
            EXPECT_FALSE(final) << "asked for input that is not there";
            if (final) break;
            given = std::min(given + how.input_step, b.data.size());
            in.end = b.data.data() + given;
        } else if (op == window.data() + window.size()) {
            std::memmove(window.data(), op - reach, reach);
            op = window.data() + reach;
        }
    }
    method89_resume_end(d);
    return result;
}

bytes repetitive(size_t n, uint32_t seed) {
    // Words, with runs long enough for matches of several hundred bytes.
    bytes b = test_data::words(n / 2, seed);
    const bytes again(b.begin(), b.begin() + static_cast<ptrdiff_t>(b.size() / 3));
    b.insert(b.end(), again.begin(), again.end());
    b.insert(b.end(), 700, 'z');
    b.insert(b.end(), again.begin(), again.end());
    b.resize(n, '.');
    return b;
}

struct coder_case {
    const char* name;
    int variant, flags;
};
const coder_case coders[] = {
    {"variant 1", 1, -1},
    {"variant 5", 5, -1},
    {"variant 9", 9, -1},
    {"variant 9, literal bits in 8 records", 9, 3},
};

// Streams of every variant from the packer, bounded by a small window.
std::vector<std::pair<std::string, body>> packed_streams(uint32_t window) {
    std::vector<std::pair<std::string, body>> all;
    const std::pair<const char*, bytes> inputs[] = {
        {"random", test_data::random_bytes(9000, 5)},
        {"repetitive", repetitive(24000, 6)},
    };
    for (const coder_case& c : coders) {
        for (const auto& [what, data] : inputs) {
            method89_options o;
            o.level = 6;
            o.variant = c.variant;
            o.flags = c.flags;
            o.window = window;
            const bytes packed = pack_method89(data.data(), data.size(), o);
            all.push_back({std::string(c.name) + ", " + what, body_of(packed)});
            EXPECT_EQ(whole(all.back().second), data) << all.back().first;
        }
    }
    return all;
}

TEST(Method89Resume, AnyRoomInputAndWindowGiveTheWholeDecode) {
    const uint32_t window = 512;
    const feeding feedings[] = {
        {},                          // one call
        {1, 0, 1 << 20, window},     // a byte of room at a time
        {7, 0, 1 << 20, window},     // matches cross the end of the room
        {1000, 0, 1 << 20, window},  // the window slides
        {1 << 20, 0, 1, window},     // input a byte at a time
        {333, 0, 5000, window},      // both at once
        {64, 0, 1, 0},               // the whole output kept
    };
    for (const auto& [name, b] : packed_streams(window)) {
        const std::optional<bytes> expected = whole(b);
        ASSERT_TRUE(expected) << name;
        for (const feeding& f : feedings) {
            EXPECT_EQ(in_pieces(b, f), expected) << name << ": room " << f.room << ", input "
                                                 << f.input_step << ", reach " << f.reach;
        }
    }
}

TEST(Method89Resume, ALimitAtEveryPositionOfASmallStream) {
    rc_test_encoder e(9, 0x5D, 0x00);
    for (char c : std::string("abcabcab")) e.literal(static_cast<uint8_t>(c));
    e.match(3, 40);  // a copy that most limits cut
    e.literal('x');
    e.short_repeat();
    e.repeat(1, 9);
    e.literal('y');
    const body b{e.finish(), static_cast<uint32_t>(e.data.size())};
    ASSERT_EQ(whole(b), e.data);
    for (size_t limit = 1; limit <= b.size; ++limit) {
        for (uint32_t reach : {0u, 4u}) {
            feeding f;
            f.first_room = limit;
            f.room = 2;
            f.reach = reach;
            EXPECT_EQ(in_pieces(b, f), e.data) << "first room " << limit << ", reach " << reach;
        }
    }
}

TEST(Method89Resume, DamageFailsAsInTheWholeDecode) {
    for (const auto& [name, b] : packed_streams(0)) {
        // The whole size as reach: distances are limited as in the whole decode.
        for (size_t at = 3; at < b.data.size(); at += b.data.size() / 23 + 1) {
            body damaged = b;
            damaged.data[at] ^= 0x10;
            const feeding pieces[] = {{1 << 20, 0, 1 << 20, 0}, {97, 0, 1, 0}};
            for (const feeding& f : pieces)
                EXPECT_EQ(in_pieces(damaged, f), whole(damaged))
                    << name << ": byte " << at << ", room " << f.room;
        }
        // Cut short: the rest of the stream is missing.
        body cut = b;
        cut.data.resize(cut.data.size() / 2);
        EXPECT_FALSE(whole(cut)) << name;
        EXPECT_FALSE(in_pieces(cut, {64, 0, 1, 0})) << name;
    }
}

TEST(Method89Resume, ADistanceBeyondTheReachIsDamage) {
    rc_test_encoder e(5, 0x5D);
    for (char c : std::string("0123456789")) e.literal(static_cast<uint8_t>(c));
    e.match(10, 4);
    const body b{e.finish(), static_cast<uint32_t>(e.data.size())};
    ASSERT_EQ(whole(b), e.data);
    for (size_t room : {1u, 100u}) {
        EXPECT_EQ(in_pieces(b, {room, 0, 1 << 20, 10}), e.data) << room;
        // However much output is still held, 10 bytes back is past a reach of 9.
        EXPECT_FALSE(in_pieces(b, {room, 0, 1 << 20, 9})) << room;
    }
}

}  // namespace
