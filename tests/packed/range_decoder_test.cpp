// The adaptive model arithmetic and the range decoder's bit primitives.
#include "packed/range_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "packed/method89.h"
#include "rc_test_encoder.h"

using namespace method89;
using namespace packed_test;

namespace {

TEST(SetModel, DerivedMasksAndLimits) {
    struct model_case {
        uint32_t a, b, mask, low, high;
    };
    const model_case cases[] = {
        {5, 5, 0xFFE0, 0x03E0, 0xFC20},   {5, 3, 0xFFE0, 0x00E0, 0xFF20},
        {9, 2, 0xFE00, 0x0600, 0xFA00},   {0, 1, 0xFFFF, 0x0001, 0xFFFF},
        {8, 8, 0xFF00, 0xFF00, 0x0100},  // a + b = 16: low above high
        {14, 16, 0xC000, 0xC000, 0x4000},
    };
    for (const auto& c : cases) {
        model_record r{};
        set_model(r, c.a, c.b);
        EXPECT_EQ(r.mask, c.mask) << c.a << "," << c.b;
        EXPECT_EQ(r.low, c.low) << c.a << "," << c.b;
        EXPECT_EQ(r.high, c.high) << c.a << "," << c.b;
        EXPECT_EQ(r.precision, c.a);
        EXPECT_EQ(r.rate, c.b);
    }
}

TEST(SetModel, ClampAndAdapt) {
    model_record r{};
    set_model(r, 5, 5);
    EXPECT_EQ(adapt_one(0x8000, r.rate, r.mask), 0x8400u);
    EXPECT_EQ(adapt_zero(0x8000, r.rate, r.mask), 0x7C00u);
    EXPECT_EQ(clamp_probability(r, 0x0100), 0x03E0u);
    EXPECT_EQ(clamp_probability(r, 0xFFFF), 0xFC20u);
    EXPECT_EQ(clamp_probability(r, 0x8011), 0x8000u);  // clear-mask bits dropped
    set_model(r, 0, 1);
    EXPECT_EQ(adapt_one(0xFFFF, r.rate, r.mask), 0xFFFFu);
    EXPECT_EQ(adapt_zero(0xFFFF, r.rate, r.mask), 0x8000u);
    EXPECT_EQ(adapt_zero(1, r.rate, r.mask), 1u);  // never reaches 0
    set_model(r, 8, 8);  // low above high: below low goes up, everything else down
    EXPECT_EQ(clamp_probability(r, 0x8000), 0xFF00u);
    EXPECT_EQ(clamp_probability(r, 0xFF00), 0x0100u);
    EXPECT_EQ(clamp_probability(r, 0xFFFF), 0x0100u);
    set_model(r, 3, 16);  // rate 16 freezes
    EXPECT_EQ(adapt_one(0x1238, r.rate, r.mask), 0x1238u);
    EXPECT_EQ(adapt_zero(0x1238, r.rate, r.mask), 0x1238u);
}

TEST(RangeCoder, BoundWithTheCoarseMask) {
    EXPECT_EQ(split_bound(0x12345000, 0xFFFFF800, 0x8000),
              split_bound(0x123457FF, 0xFFFFF800, 0x8000));
    EXPECT_NE(split_bound(0x12345000, 0xFFFFFFFF, 0x8000),
              split_bound(0x123457FF, 0xFFFFFFFF, 0x8000));
    EXPECT_EQ(split_bound(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF), 0xFFFEFFFFu);
}

TEST(RangeCoder, ReverseBits) {
    EXPECT_EQ(reverse_bits(6, 3), 3u);
    EXPECT_EQ(reverse_bits(1, 1), 1u);
    EXPECT_EQ(reverse_bits(0x1F0, 4), 0u);  // only the low n bits count
    EXPECT_EQ(reverse_bits(0x01, 6), 0x20u);
}

// A model block of variant 5 (records with counters) over a coded stream.
struct decoder_fixture {
    std::vector<uint8_t> stream;
    std::unique_ptr<uint8_t[]> block;
    model_block* mb;
    range_decoder rc;

    explicit decoder_fixture(rc_test_encoder& e) {
        std::vector<uint8_t> all = e.finish();
        stream.assign(all.begin() + static_cast<ptrdiff_t>(e.props.size()), all.end());
        byte_cursor c{all.data(), all.data() + all.size()};
        properties p;
        EXPECT_TRUE(read_properties(c, p));
        block.reset(new uint8_t[working_block_size(p)]);
        mb = &start_model(block.get(), p, stream.data() + stream.size());
        rc = start_decoder(stream.data(), *mb);
    }
};

TEST(RangeCoder, DirectBits) {
    rc_test_encoder e(5, 0);
    e.direct_bits(0b101, 3);
    e.direct_bits(0x2345678, 26);
    decoder_fixture d(e);
    EXPECT_EQ(decode_direct(d.rc, *d.mb, 3, 1), 13u);
    EXPECT_EQ(decode_direct(d.rc, *d.mb, 26, 0), 0x2345678u);
    EXPECT_EQ(d.mb->failed, 0u);
}

TEST(RangeCoder, TreesAndRecordAdvance) {
    // An 8-bit tree over records 24.. with g = 0 moves to the next record after every bit.
    rc_test_encoder e(9, 0, 3);
    std::vector<uint32_t> seen;
    e.retune = [&](uint32_t j) {
        seen.push_back(j);
        return retune_answer{};
    };
    e.bit(literal_tree(0), 8, 1);  // another record's bit first, so the tree starts mid-stream
    const uint8_t ctl = literal_control(9, 3);
    EXPECT_EQ(ctl, 0x08);
    uint32_t value = 0xA7, node = 1, record = literal_record;
    for (uint32_t m = 8; m-- > 0;) {
        uint32_t b = (value >> m) & 1;
        e.bit(literal_tree(1) + node - 1, record, b);
        node = 2 * node + b;
        if (record_advances(m, ctl)) ++record;
    }
    decoder_fixture d(e);
    decode_bit<true>(d.rc, *d.mb, d.mb->table[literal_tree(0)], 8);
    EXPECT_EQ(decode_tree<true>(d.rc, *d.mb, literal_tree(1), ctl, 1, literal_record), 0x1A7u);
    // Every literal record re-tuned before its first bit, each once.
    EXPECT_EQ(seen, (std::vector<uint32_t>{8, 24, 25, 26, 27, 28, 29, 30, 31}));
    for (uint32_t j = 24; j < 32; ++j) EXPECT_EQ(d.mb->records[j].counter, 8192) << j;
}

TEST(RangeCoder, LiteralRecordsPerFlags) {
    // Records used by the 8 bits of a literal for flags bits 0-1 = 0, 1, 2, 3.
    const uint32_t expect[4][8] = {{24, 24, 24, 24, 24, 24, 24, 24},
                                   {24, 24, 24, 24, 25, 25, 25, 25},
                                   {24, 24, 25, 25, 26, 26, 27, 27},
                                   {24, 25, 26, 27, 28, 29, 30, 31}};
    for (uint32_t fl = 0; fl < 4; ++fl) {
        uint8_t ctl = literal_control(9, fl);
        uint32_t record = literal_record;
        for (uint32_t i = 0, m = 8; m-- > 0; ++i) {
            EXPECT_EQ(record, expect[fl][i]) << fl << ", bit " << i;
            if (record_advances(m, ctl)) ++record;
        }
    }
    EXPECT_EQ(literal_control(1, 3), 0x78);
    EXPECT_EQ(literal_control(5, 3), 0x78);
}

struct retune_case {
    const char* what;
    retune_answer answer;
    bool fails;
    uint32_t precision, rate;  // record 8 afterwards
    uint32_t entry;            // the pending bit's entry afterwards (bit 1 from 0x8000)
    entry_state entries;       // whether the clamp may be left out afterwards
};

TEST(RangeCoder, RetuneBeforeTheFirstBit) {
    const retune_case cases[] = {
        {"keep", {1, 1, 0, 0}, false, 5, 5, 0x8400, entries_within},
        // New parameters apply to the pending bit: clamp to 0xFE00 steps, then rate 2.
        {"new (9, 2)", {1, 0, 9, 2}, false, 9, 2, 0xA000, entries_within},
        // a + b >= 16: 0x8000 lies below low (0xFFF8) and is raised to it, then frozen.
        {"new (3, 16): frozen", {1, 0, 3, 0}, false, 3, 16, 0xFFF8, entries_unknown},
        {"gate 0", {0, 1, 0, 0}, true, 5, 5, 0, entries_initial},
        {"precision 15", {1, 0, 15, 2}, true, 5, 5, 0, entries_initial},
    };
    for (const auto& c : cases) {
        rc_test_encoder e(5, 0);
        e.retune = [&](uint32_t) { return c.answer; };
        e.bit(is_match(0, 0), 8, 1);
        e.bit(is_match(0, 1), 8, 0);  // the next bit of the record: no re-tune
        decoder_fixture d(e);
        EXPECT_EQ(d.mb->records[8].counter, 1);
        uint32_t first = decode_bit<true>(d.rc, *d.mb, d.mb->table[is_match(0, 0)], 8);
        EXPECT_EQ(d.mb->failed != 0, c.fails) << c.what;
        if (c.fails) continue;
        EXPECT_EQ(first, 1u) << c.what;
        EXPECT_EQ(d.mb->records[8].counter, 16384) << c.what;
        EXPECT_EQ(d.mb->records[8].keep, c.answer.keep) << c.what;
        EXPECT_EQ(d.mb->records[8].precision, c.precision) << c.what;
        EXPECT_EQ(d.mb->records[8].rate, c.rate) << c.what;
        EXPECT_EQ(d.mb->table[is_match(0, 0)], c.entry) << c.what;
        EXPECT_EQ(d.mb->records[8].entries, c.entries) << c.what;
        EXPECT_EQ(decode_bit<true>(d.rc, *d.mb, d.mb->table[is_match(0, 1)], 8), 0u) << c.what;
        EXPECT_EQ(d.mb->records[8].counter, 16383) << c.what;
    }
}

TEST(RangeCoder, LaterRetuneToNewParametersNeedsTheClamp) {
    // Once a record has coded bits, its entries lie within the bounds of its parameters only;
    // new ones leave them to the clamp, while keeping or choosing the same pair does not.
    const std::pair<retune_answer, entry_state> cases[] = {
        {{1, 1, 0, 0}, entries_within},
        {{1, 0, 5, 5}, entries_within},
        {{1, 0, 9, 2}, entries_unknown},
        {{1, 0, 4, 5}, entries_unknown},
    };
    for (const auto& [answer, expected] : cases) {
        rc_test_encoder e(5, 0);
        e.retune = [&, n = 0](uint32_t) mutable { return n++ == 0 ? retune_answer{} : answer; };
        const uint32_t bits = 16384 + 1;  // the second re-tune comes before the last bit
        for (uint32_t i = 0; i < bits; ++i) e.bit(is_match(0, i % 12), 8, i % 3 == 0);
        decoder_fixture d(e);
        for (uint32_t i = 0; i < bits; ++i)
            ASSERT_EQ(decode_bit<true>(d.rc, *d.mb, d.mb->table[is_match(0, i % 12)], 8),
                      i % 3 == 0 ? 1u : 0u)
                << i;
        EXPECT_EQ(e.retunes, 2u);
        EXPECT_EQ(d.mb->records[8].entries, expected)
            << answer.precision << ", " << answer.rate_field;
    }
}

TEST(RangeCoder, ReadsPastTheEndAsZeroWithinTheLookAhead) {
    const uint8_t none[1] = {0};
    model_block mb{};
    mb.in_end = none;
    range_decoder rc = start_decoder(none, mb);  // four bytes past the end: still fine
    EXPECT_EQ(rc.code, 0u);
    EXPECT_EQ(mb.failed, 0u);
    rc.range = 0x00FFFFFF;
    normalise(rc, mb);  // a fifth
    EXPECT_EQ(rc.in, none);
    EXPECT_NE(mb.failed, 0u);
}

}  // namespace
