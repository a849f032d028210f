// The range encoder of method 0x89 against the host's range decoder: modelled bits through
// records that re-tune to every kind of parameter, trees, direct bits and the end of the stream.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "pack/encoder/range_encoder.h"
#include "packed/method89.h"
#include "packed/range_decoder.h"

using namespace method89;

namespace {

// A decoder over a coded stream with the starting model of variant 9 with `flags`, lc 3, lp 0.
struct decoder_side {
    std::unique_ptr<uint8_t[]> block;
    model_block* mb = nullptr;
    range_decoder rc{};

    decoder_side(const std::vector<uint8_t>& stream, uint32_t flags) {
        properties p = make_stream_layout(9, flags, {3, 0, 0});
        block.reset(new uint8_t[working_block_size(p)]);
        mb = &start_model(block.get(), p, stream.data() + stream.size());
        rc = start_decoder(stream.data(), *mb);
    }
};

struct encoder_side {
    std::vector<uint16_t> table;
    range_encoder rc;

    encoder_side(uint32_t flags, const retune_plan* plan) : table(table_entries(3, 0)) {
        for (uint32_t e = 0; e < table.size(); ++e)
            table[e] = static_cast<uint16_t>(initial_entry(9, flags, e));
        range_encoder_start(rc, 9, flags, table.data(), plan);
    }
};

// One coding step of the random script.
struct step {
    uint32_t kind;  // 0 modelled bit, 1 tree, 2 direct bits
    uint32_t entry, record, control, value;
};

TEST(Method89RangeEncoder, MirrorsTheDecoderThroughRetunes) {
    // Every re-tune point of the records in use gets a decision from this list in turn:
    // keeping, the extremes of precision and rate, a frozen rate and low above high.
    const uint8_t choices[] = {retune_set(0, 1), retune_keep,       retune_set(14, 2),
                               retune_set(5, 0), retune_set(8, 8),  retune_set(3, 7),
                               retune_keep,      retune_set(1, 15), retune_set(11, 5)};
    retune_plan plan;
    const uint32_t records[] = {8, 10, 24, 25, 22};
    for (uint32_t j : records)
        for (int k = 0; k < 40; ++k)
            plan.choices[j].push_back(choices[(k + j) % std::size(choices)]);

    for (uint32_t flags : {0x40u, 0x01u}) {
        std::mt19937 rng(flags + 7);
        std::vector<step> script;
        for (int i = 0; i < 400000; ++i) {
            const uint32_t r = rng() % 16;
            const uint32_t record = records[rng() % std::size(records)];
            // Entries below the re-tune entries, and skewed bits so probabilities move far.
            const uint32_t entry = rng() % 1900;
            if (r < 12) {
                script.push_back({0, entry, record, 0, (rng() % 8) != 0 ? 1u : 0u});
            } else if (r < 14) {
                const uint32_t n = 1 + rng() % 8;
                // g = 3: the literal record moves on after the 4th and 8th bit from the end.
                const uint32_t ctl = 0x30u | n;
                script.push_back({1, literal_tree(rng() % 8), 24, ctl,
                                  static_cast<uint32_t>(rng()) & ((1u << n) - 1)});
            } else {
                const uint32_t n = 1 + rng() % 31;
                script.push_back({2, 0, 0, n, static_cast<uint32_t>(rng()) & ((1u << n) - 1)});
            }
        }
        encoder_side enc(flags, &plan);
        for (const step& s : script) {
            if (s.kind == 0)
                code_bit(enc.rc, s.entry, s.record, s.value);
            else if (s.kind == 1)
                code_tree(enc.rc, s.entry, static_cast<uint8_t>(s.control), 1, s.record, s.value);
            else
                code_direct(enc.rc, s.control, s.value);
        }
        range_encoder_finish(enc.rc);

        decoder_side dec(enc.rc.out, flags);
        size_t mismatches = 0;
        for (const step& s : script) {
            uint32_t got;
            if (s.kind == 0) {
                got = decode_bit<true>(dec.rc, *dec.mb, dec.mb->table[s.entry], s.record);
            } else if (s.kind == 1) {
                const uint8_t ctl = static_cast<uint8_t>(s.control);
                got = decode_tree<true>(dec.rc, *dec.mb, s.entry, ctl, 1, s.record) -
                      (1u << control_bits(ctl));
            } else {
                got = decode_direct(dec.rc, *dec.mb, s.control, 0);
            }
            if (got != s.value) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u) << "flags " << flags;
        EXPECT_EQ(dec.mb->failed, 0u);
        // The decoder read no more than the stream and the zeros it may assume behind it.
        EXPECT_LE(dec.mb->past_end, max_lookahead);
        // Both sides went through the same re-tunes to the same parameters.
        for (uint32_t j : records) {
            EXPECT_EQ(enc.rc.records[j].precision, dec.mb->records[j].precision) << j;
            EXPECT_EQ(enc.rc.records[j].rate, dec.mb->records[j].rate) << j;
            EXPECT_EQ(enc.rc.records[j].counter, dec.mb->records[j].counter) << j;
            EXPECT_GT(enc.rc.retunes_done[j], 2u) << j;
        }
    }
}

TEST(Method89RangeEncoder, CarryThroughHeldBytes) {
    // Long runs of near-certain bits make low sit just below a byte boundary, so carries have
    // to ripple through held 0xFF bytes; then the opposite bit forces them.
    encoder_side enc(0x40, nullptr);
    std::vector<uint32_t> bits;
    std::mt19937 rng(3);
    for (int i = 0; i < 200000; ++i) bits.push_back(i % 5000 < 4990 ? 0 : rng() & 1);
    for (uint32_t b : bits) code_bit(enc.rc, 100, 0, b);
    range_encoder_finish(enc.rc);
    decoder_side dec(enc.rc.out, 0x40);
    size_t wrong = 0;
    for (uint32_t b : bits) wrong += decode_bit<true>(dec.rc, *dec.mb, dec.mb->table[100], 0) != b;
    EXPECT_EQ(wrong, 0u);
}

TEST(Method89RangeEncoder, FinishWritesTheWholeFlush) {
    // Even a stream of one certain bit, whose flush is all zero bytes, is written whole: a
    // decoder never reads past it into what follows (a check trailer, the next stream).
    encoder_side enc(0x40, nullptr);
    code_bit(enc.rc, 100, 0, 1);
    range_encoder_finish(enc.rc);
    decoder_side dec(enc.rc.out, 0x40);
    EXPECT_EQ(decode_bit<true>(dec.rc, *dec.mb, dec.mb->table[100], 0), 1u);
    EXPECT_EQ(dec.mb->past_end, 0u);
}

}  // namespace
