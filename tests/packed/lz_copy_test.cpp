// The match copies every decoder shares, against a forward copy one byte at a time: every
// distance that overlaps a chunk or a chunk group, lengths around each chunk boundary, and
// output room from the least each form may be given up.
#include "packed/lz_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t written = 100;  // bytes before the copy
constexpr size_t guard = 64;     // bytes after the room, which no copy may touch
constexpr uint8_t guard_fill = 0xA5;

// The result a match copy must give: a forward copy one byte at a time, so that a distance
// below the length repeats the last dist bytes.
std::vector<uint8_t> reference_match(const std::vector<uint8_t>& before, size_t dist, size_t n) {
    std::vector<uint8_t> out = before;
    for (size_t i = 0; i < n; ++i) out.push_back(out[out.size() - dist]);
    return std::vector<uint8_t>(out.end() - static_cast<ptrdiff_t>(n), out.end());
}

struct output {
    std::unique_ptr<uint8_t[]> buf;
    uint8_t* out;
    uint8_t* op;
    uint8_t* end;
    std::vector<uint8_t> before;
};

// `written` distinct bytes, then `room` bytes of room and the guard; the whole in an
// allocation of its own, so that the sanitizer build sees a copy that runs past it.
output make_output(size_t room) {
    output o;
    o.buf.reset(new uint8_t[written + room + guard]);
    o.out = o.buf.get();
    for (size_t i = 0; i < written; ++i) o.out[i] = static_cast<uint8_t>(i * 7 + 1);
    std::memset(o.out + written, 0, room);
    std::memset(o.out + written + room, guard_fill, guard);
    o.op = o.out + written;
    o.end = o.op + room;
    o.before.assign(o.out, o.out + written);
    return o;
}

bool guard_intact(const output& o) {
    for (size_t i = 0; i < guard; ++i)
        if (o.end[i] != guard_fill) return false;
    return true;
}

// A copy form: copies n at dist into o (o.op moves past what it wrote); `room_for(n)` is the
// least room it may be given for a match of n, and `max_n` its longest match.
struct copy_form {
    const char* name;
    size_t max_n;
    std::function<size_t(size_t)> room_for;
    std::function<void(output&, size_t, size_t)> copy;
};

size_t wide_room(size_t n, size_t chunks) {
    return std::max(n + copy_slack, 16 * chunks);
}

const copy_form copy_forms[] = {
    {"copy_match, room n", 200, [](size_t n) { return n; },
     [](output& o, size_t d, size_t n) { o.op = copy_match(o.op, d, n, n); }},
    {"copy_match, room n + 15", 200, [](size_t n) { return n + 15; },
     [](output& o, size_t d, size_t n) { o.op = copy_match(o.op, d, n, n + 15); }},
    {"copy_match, room n + 16", 200, [](size_t n) { return n + 16; },
     [](output& o, size_t d, size_t n) { o.op = copy_match(o.op, d, n, n + 16); }},
    {"copy_match_wide<1>", 200, [](size_t n) { return wide_room(n, 1); },
     [](output& o, size_t d, size_t n) { o.op = copy_match_wide<1>(o.op, d, n); }},
    {"copy_match_wide<2>", 200, [](size_t n) { return wide_room(n, 2); },
     [](output& o, size_t d, size_t n) { o.op = copy_match_wide<2>(o.op, d, n); }},
    {"copy_match_wide<4>", 200, [](size_t n) { return wide_room(n, 4); },
     [](output& o, size_t d, size_t n) { o.op = copy_match_wide<4>(o.op, d, n); }},
    {"put_wide_match<1>, short", 16, [](size_t) { return short_match_room; },
     [](output& o, size_t d, size_t n) {
         ASSERT_TRUE(put_wide_match<1>(o.out, o.op, o.end, d, n));
     }},
    {"put_wide_match<4>", 64, [](size_t n) { return wide_room(n, 4); },
     [](output& o, size_t d, size_t n) {
         ASSERT_TRUE(put_wide_match<4>(o.out, o.op, o.end, d, n));
     }},
    // put_match takes its wide copy from n + 32 of room and the careful one below.
    {"put_match, room n", 200, [](size_t n) { return n; },
     [](output& o, size_t d, size_t n) { ASSERT_TRUE(put_match(o.out, o.op, o.end, d, n)); }},
    {"put_match, room n + 31", 200, [](size_t n) { return n + 31; },
     [](output& o, size_t d, size_t n) { ASSERT_TRUE(put_match(o.out, o.op, o.end, d, n)); }},
    {"put_match, room n + 32", 200, [](size_t n) { return n + 32; },
     [](output& o, size_t d, size_t n) { ASSERT_TRUE(put_match(o.out, o.op, o.end, d, n)); }},
};

TEST(LzCopy, EveryFormCopiesAsOneByteAtATime) {
    for (const copy_form& f : copy_forms) {
        for (size_t dist = 1; dist <= written; ++dist) {
            for (size_t n = 1; n <= f.max_n; ++n) {
                output o = make_output(f.room_for(n));
                uint8_t* const at = o.op;
                f.copy(o, dist, n);
                const std::string what = std::string(f.name) + ", distance " +
                                         std::to_string(dist) + ", length " + std::to_string(n);
                ASSERT_EQ(o.op, at + n) << what;
                ASSERT_EQ(std::vector<uint8_t>(at, at + n), reference_match(o.before, dist, n))
                    << what;
                ASSERT_TRUE(std::equal(o.before.begin(), o.before.end(), o.out)) << what;
                ASSERT_TRUE(guard_intact(o)) << what;
            }
        }
    }
}

TEST(LzCopy, PutMatchRefusesDistancesOutsideTheOutputAndCutsAtItsEnd) {
    // A distance of 0 or beyond the bytes written fails and writes nothing, whatever the room.
    for (size_t room : {size_t{1}, size_t{40}, size_t{300}}) {
        for (uint64_t dist : {uint64_t{0}, uint64_t{written + 1}, uint64_t{1} << 40}) {
            output o = make_output(room);
            uint8_t* const at = o.op;
            EXPECT_FALSE(put_match(o.out, o.op, o.end, dist, 10)) << room << ", " << dist;
            EXPECT_EQ(o.op, at);
            EXPECT_TRUE(std::all_of(at, o.end, [](uint8_t b) { return b == 0; }));
            EXPECT_TRUE(guard_intact(o));
            output w = make_output(room + 64);
            EXPECT_FALSE(put_wide_match<2>(w.out, w.op, w.end, dist, 10)) << room << ", " << dist;
            EXPECT_EQ(w.op, w.out + written);
        }
    }
    // A match longer than the room is cut to it; a length of 2^40 does not wrap.
    for (size_t room : {size_t{1}, size_t{17}, size_t{33}, size_t{100}}) {
        for (uint64_t n : {uint64_t{room + 1}, uint64_t{room + 31}, uint64_t{1} << 40}) {
            for (size_t dist : {size_t{1}, size_t{5}, size_t{20}, written}) {
                output o = make_output(room);
                ASSERT_TRUE(put_match(o.out, o.op, o.end, dist, n));
                EXPECT_EQ(o.op, o.end) << room << ", " << n << ", " << dist;
                EXPECT_EQ(std::vector<uint8_t>(o.out + written, o.end),
                          reference_match(o.before, dist, room))
                    << room << ", " << n << ", " << dist;
                EXPECT_TRUE(guard_intact(o));
            }
        }
    }
}

}  // namespace
