// The relative-jump filter: operand selection and spacing, both conversions with their window
// edges, the zero swap and its warning count, and exact round trips over random code.
#include "loader/rjc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// One call's results: the buffer after the in-place rewrite, the two counters and the captured
// standard output.
struct rjc_run {
    bytes out;
    uint32_t count;
    uint32_t warnings;
    std::string output;  // the filter itself prints nothing
};

// The vector is taken by value because rjc rewrites its buffer in place; the caller's copy stays
// as the input to compare with. Direction 0 decodes absolute operands to relative ones, 1 encodes
// them.
rjc_run run(bytes in, int32_t lo, int32_t base, int32_t hi, uint32_t direction) {
    testing::internal::CaptureStdout();
    rjc_counts c = rjc(in.data(), in.data() + in.size(), lo, base, hi, direction);
    return {in, c.rewritten, c.warnings, testing::internal::GetCapturedStdout()};
}

struct rjc_case {
    const char* name;
    bytes in;
    int32_t lo, base, hi;
    uint32_t direction;
    bytes out;
    uint32_t count;
};

// An operand is four bytes, little endian, and n is base plus the offset just behind it. After an
// unchanged operand the scan goes on inside it, so an opcode there can count, but its own operand
// must not overlap the earlier one. In E8 00 00 00 E8 10 00 00 00 the second E8 lies in the first
// operand while its own starts behind it: n is 9 and 0x10 becomes 7. In E8 E8 10 the two operands
// share bytes, and the second is left alone.
TEST(Rjc, ConvertsTheOperandsItTakes) {
    bytes call_at_16(0x20, 0x90);
    call_at_16[0x10] = 0xE8, call_at_16[0x11] = 0x40, call_at_16[0x12] = 0, call_at_16[0x13] = 0,
    call_at_16[0x14] = 0;
    bytes decoded_16 = call_at_16;
    // The call starts at 0x10, so n is 0x15, and 0x40 - 0x15 = 0x2B. The upper bytes stay zero.
    decoded_16[0x11] = 0x2B;
    // Decoding turns a value v with lo <= v < hi into v - n, and one with lo - n <= v < lo into v
    // + (hi - lo). With window 0 to 7 and n = 6, -4 is in the second range and becomes 3. Encoding
    // 3 reaches address 9, past hi, so the window's width comes off again and gives -4. Thus the
    // two directions undo each other. hi itself is outside: 0x100 stays, 0xFF is converted.
    const rjc_case cases[] = {
        {"decode: absolute 0x40 at n = 0x15", call_at_16, 0, 0, 0x100, 0, decoded_16, 1},
        {"encode restores it", decoded_16, 0, 0, 0x100, 1, call_at_16, 1},
        {"decode below the window: -4 becomes 3",
         {0x13, 0xE8, 0xFC, 0xFF, 0xFF, 0xFF, 0x90},
         0,
         0,
         7,
         0,
         {0x13, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x90},
         1},
        {"encode above the window moves it below lo",
         {0x13, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x90},
         0,
         0,
         7,
         1,
         {0x13, 0xE8, 0xFC, 0xFF, 0xFF, 0xFF, 0x90},
         1},
        {"call of the next instruction stays (decode)",
         {0xE8, 0, 0, 0, 0, 0x90},
         0,
         0,
         0x100,
         0,
         {0xE8, 0, 0, 0, 0, 0x90},
         0},
        {"call of the next instruction stays (encode)",
         {0xE8, 0, 0, 0, 0, 0x90},
         0,
         0,
         0x100,
         1,
         {0xE8, 0, 0, 0, 0, 0x90},
         0},
        {"E9 is taken like E8",
         {0xE9, 0x10, 0, 0, 0, 0x90},
         0,
         0,
         0x100,
         0,
         {0xE9, 0x0B, 0, 0, 0, 0x90},
         1},
        {"0F 85 with six bytes in all",
         {0x0F, 0x85, 0x10, 0, 0, 0},
         0,
         0,
         0x100,
         0,
         {0x0F, 0x85, 0x0A, 0, 0, 0},
         1},
        {"0F 8F", {0x0F, 0x8F, 0x10, 0, 0, 0}, 0, 0, 0x100, 0, {0x0F, 0x8F, 0x0A, 0, 0, 0}, 1},
        {"0F 85 with five bytes is not taken",
         {0x0F, 0x85, 0x10, 0, 0},
         0,
         0,
         0x100,
         0,
         {0x0F, 0x85, 0x10, 0, 0},
         0},
        {"0F 05 and 0F 90 are not near jumps",
         {0x0F, 0x05, 0x10, 0, 0, 0, 0x0F, 0x90, 0x10, 0, 0, 0},
         0,
         0,
         0x100,
         0,
         {0x0F, 0x05, 0x10, 0, 0, 0, 0x0F, 0x90, 0x10, 0, 0, 0},
         0},
        {"an E8 in the last four bytes is ignored",
         {0x90, 0x90, 0xE8, 0x10, 0, 0},
         0,
         0,
         0x100,
         0,
         {0x90, 0x90, 0xE8, 0x10, 0, 0},
         0},
        {"four bytes hold no operand", {0xE8, 0x10, 0, 0}, 0, 0, 0x100, 0, {0xE8, 0x10, 0, 0}, 0},
        {"E8 E8: the second operand overlaps the first, which stays",
         {0xE8, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90},
         0,
         0,
         0x100,
         0,
         {0xE8, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90},
         0},
        {"the same operand behind a NOP is taken",
         {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90},
         0,
         0,
         0x100,
         0,
         {0x90, 0xE8, 0x0A, 0x00, 0x00, 0x00, 0x90},
         1},
        {"after a changed operand the scan resumes behind it",
         {0xE8, 0x10, 0, 0, 0, 0xE8, 0x20, 0, 0, 0, 0x90},
         0,
         0,
         0x100,
         0,
         {0xE8, 0x0B, 0, 0, 0, 0xE8, 0x16, 0, 0, 0, 0x90},
         2},
        {"an unchanged operand is scanned for opcodes",
         {0xE8, 0x00, 0x00, 0x00, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90},
         0,
         0,
         0x100,
         0,
         {0xE8, 0x00, 0x00, 0x00, 0xE8, 0x07, 0x00, 0x00, 0x00, 0x90},
         1},
        {"decode at the window's top edge stays",
         {0xE8, 0x00, 0x01, 0, 0, 0x90},
         0,
         0,
         0x100,
         0,
         {0xE8, 0x00, 0x01, 0, 0, 0x90},
         0},
        {"decode just inside the top edge",
         {0xE8, 0xFF, 0x00, 0, 0, 0x90},
         0,
         0,
         0x100,
         0,
         {0xE8, 0xFA, 0x00, 0, 0, 0x90},
         1},
        {"base moves n: 0x40 at n = 0x1005",
         {0xE8, 0x40, 0x10, 0, 0, 0x90},
         0x1000,
         0x1000,
         0x2000,
         0,
         {0xE8, 0x3B, 0x00, 0, 0, 0x90},
         1},
        {"a negative window",
         {0xE8, 0x00, 0xFF, 0xFF, 0xFF, 0x90},
         -0x1000,
         0,
         0,
         0,
         {0xE8, 0xFB, 0xFE, 0xFF, 0xFF, 0x90},
         1},
        {"0x80808080 decodes as 0",
         {0x90, 0xE8, 0x80, 0x80, 0x80, 0x80, 0x90},
         0,
         0,
         0x100,
         0,
         {0x90, 0xE8, 0xFA, 0xFF, 0xFF, 0xFF, 0x90},
         1},
    };
    for (const rjc_case& c : cases) {
        SCOPED_TRACE(c.name);
        rjc_run r = run(c.in, c.lo, c.base, c.hi, c.direction);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.count, c.count);
        // No encoding in the table reaches address 0, and decoding 0x80808080 does not warn.
        EXPECT_EQ(r.warnings, 0u);
        EXPECT_EQ(r.output, "");
    }
}

// A zero operand is left alone in both directions, so an encoded address of 0 stored as zero could
// not be turned back. The stored pattern 80 80 80 80 keeps it apart from a call of the next
// instruction.
TEST(Rjc, ATargetOfZeroWarnsAndIsStoredSwapped) {
    // Encode: -5 at n = 5 targets address 0, which is stored as 80 80 80 80.
    rjc_run e = run({0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0x00}, 0, 0, 6, 1);
    EXPECT_EQ(e.out, (bytes{0xE8, 0x80, 0x80, 0x80, 0x80, 0x00}));
    EXPECT_EQ(e.count, 1u);
    EXPECT_EQ(e.warnings, 1u);
    EXPECT_EQ(e.output, "");
    // Decoding it gives -5 back, without a warning.
    rjc_run d = run(e.out, 0, 0, 6, 0);
    EXPECT_EQ(d.out, (bytes{0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(d.count, 1u);
    EXPECT_EQ(d.warnings, 0u);
    // Each occurrence warns.
    rjc_run twice =
        run({0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0xE8, 0xF6, 0xFF, 0xFF, 0xFF, 0x00}, 0, 0, 11, 1);
    // The second operand is -10 at n = 10, so both calls target address 0.
    EXPECT_EQ(twice.count, 2u);
    EXPECT_EQ(twice.warnings, 2u);
}

TEST(Rjc, EmptyAndReversedRangesDoNothing) {
    uint8_t b[8] = {0xE8, 0x10, 0, 0, 0, 0x90, 0x90, 0x90};
    EXPECT_EQ(rjc(b, b, 0, 0, 0x100, 0).rewritten, 0u);
    // The end lies before the start here, so the length must not be taken as a large unsigned
    // number.
    EXPECT_EQ(rjc(b + 4, b, 0, 0, 0x100, 0).rewritten, 0u);
    // With a valid range this byte would have become 0x0B, 0x10 less n = 5.
    EXPECT_EQ(b[1], 0x10);
}

// Encoding and then decoding with the same lo <= hi and base >= 0 restores every byte, with
// equal counts, over code dense in jump opcodes and windows of every kind.
TEST(Rjc, RandomCodeRoundTripsExactly) {
    // The fixed seed gives the same code and windows on each run, so a failing round number can be
    // reproduced.
    std::mt19937 rng(2024);
    // Three bytes in four come from this list, so prefixes, overlapping operands, small values and
    // negative ones are frequent. 0x80 is listed twice: it is both a second opcode byte behind 0F
    // and the byte of the zero pattern.
    const uint8_t opcodes[] = {0xE8, 0xE9, 0x0F, 0x80, 0x8F, 0x85, 0x00, 0xFF, 0x80};
    // Failing rounds are collected and compared once at the end, which prints their numbers
    // together.
    std::vector<int> failures;
    for (int round = 0; round < 2000; ++round) {
        // Sizes run from 1 to 600 bytes, so buffers too short for an operand are included.
        bytes code(1 + rng() % 600);
        for (uint8_t& b : code) {
            switch (rng() % 4) {
                case 0:
                    b = static_cast<uint8_t>(rng());
                    break;
                default:
                    b = opcodes[rng() % sizeof opcodes];
            }
        }
        int32_t size = static_cast<int32_t>(code.size());
        int32_t lo, base, hi;
        switch (round % 4) {
            case 0:
                lo = 0, base = 0, hi = size;
                break;  // the loader's window
            case 1:
                lo = static_cast<int32_t>(rng() % 0x10000) - 0x8000;
                // The width may be 0 but is not negative, which keeps lo <= hi.
                hi = lo + static_cast<int32_t>(rng() % 0x10000);
                base = static_cast<int32_t>(rng() % 0x10000);
                break;
            case 2:
                // Wide windows, kept clear of wrapping: lo - n and hi stay in range.
                lo = INT32_MIN + 0x10000 + static_cast<int32_t>(rng() % 0x100);
                hi = INT32_MAX - static_cast<int32_t>(rng() % 0x100);
                // n stays below 0x8000 + 600, less than the 0x10000 that lo keeps above INT32_MIN,
                // so lo - n cannot wrap.
                base = static_cast<int32_t>(rng() % 0x8000);
                break;
            default:
                lo = static_cast<int32_t>(rng() >> 1);
                // An empty window, with lo not negative.
                hi = lo;
                // The code is at most 600 bytes and base is at least 0x1000 below INT32_MAX, so n
                // does not overflow.
                base = INT32_MAX - 0x1000 - static_cast<int32_t>(rng() % 0x1000);
        }
        // Encoding works on a copy, and decoding then runs over that same copy with unchanged lo,
        // base and hi; a different window would not undo it.
        bytes coded = code;
        uint32_t encoded =
            rjc(coded.data(), coded.data() + coded.size(), lo, base, hi, 1).rewritten;
        uint32_t decoded =
            rjc(coded.data(), coded.data() + coded.size(), lo, base, hi, 0).rewritten;
        // Equal counts are required as well: matching bytes alone would not show that both
        // directions took the same number of operands.
        if (coded != code || encoded != decoded) failures.push_back(round);
    }
    EXPECT_EQ(failures, std::vector<int>{});
}

}  // namespace
