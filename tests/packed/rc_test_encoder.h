// A small range encoder for method 0x89 streams in tests: it mirrors the decoder's model bit
// for bit and lets a test choose every symbol, including ones the decoder must reject.
// Symbols: literals (plain or matched, as the model requires), new matches, the four kinds
// of repeat and the short repeat; re-tunes are answered by a policy the test sets.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "packed/method89_model.h"
#include "packed/model_record.h"

namespace packed_test {

// What the encoder writes when a record asks for a re-tune.
struct retune_answer {
    uint32_t gate = 1;        // 0 makes the decoder fail
    uint32_t keep = 1;        // 1 keeps the parameters
    uint32_t precision = 5;   // new a (15 makes the decoder fail)
    uint32_t rate_field = 5;  // new t; b = t, 16 for t = 0
};

struct rc_test_encoder {
    // Property block: first byte, property byte (when not built in), flags (variant 9).
    rc_test_encoder(uint32_t variant, uint32_t property, uint32_t flags = 0, int builtin = 0);

    // Answers re-tunes; the argument is the record number. Default: gate 1, keep 1.
    std::function<retune_answer(uint32_t)> retune;
    uint32_t retunes = 0;  // re-tunes answered so far

    void literal(uint8_t byte);
    // New match of `count` (>= 2) bytes at distance `dist` (>= 1; 2^32 is written as D =
    // 2^32 - 1, which the decoder must reject).
    void match(uint64_t dist, uint64_t count);
    // Long repeat of rep[index] (0..3) of `count` bytes; `marker` is the marker bit before a
    // rep3 repeat in variants 5 and 9.
    void repeat(uint32_t index, uint64_t count, uint32_t marker = 1);
    void short_repeat();

    // A raw modelled bit, for streams that break the symbol grammar.
    void bit(uint32_t entry, uint32_t record, uint32_t bit);
    void direct_bits(uint64_t value, uint32_t n);

    // The property block followed by the flushed coded stream.
    std::vector<uint8_t> finish();

    std::vector<uint8_t> data;  // what the decoder will have produced (copies not cut)

    uint32_t variant, flags;
    method89::property_digits digits;
    std::vector<uint8_t> props;
    uint8_t control;
    uint32_t f;
    std::vector<uint16_t> table;
    model_record records[method89::record_count];
    uint32_t slots[method89::slot_count];
    uint32_t state = 0, rep[4] = {1, 2, 3, 4};
    bool after_match = false;

   private:
    void tree(uint32_t start, uint8_t control, uint32_t start_node, uint32_t record,
              uint32_t value);
    void length(uint64_t len, uint32_t ps, uint32_t w);
    void distance(uint32_t d, uint64_t len);
    void copy(uint64_t dist, uint64_t count);
    void encode_retune(uint32_t j);
    void shift_low();

    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint8_t cache = 0;
    uint64_t cache_size = 1;
    std::vector<uint8_t> out;
};

}  // namespace packed_test
