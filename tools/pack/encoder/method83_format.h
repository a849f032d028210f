// Method 0x83: groups of a literal run and a match run, counts in the group tag's nibbles or in
// plain varints, each match a tag with the distance's leading bits and up to four more bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/encoder/lz_tokens.h"
#include "pack/encoder/packed_writer.h"

struct method83_model {
    // Decode time of one match beyond its copy, priced as bits of output: two bytes, which
    // leaves out most 3-byte matches, and the decoder runs about a fifth faster on code for a
    // stream about 2% larger. A copy from beyond the second-level cache (more than 1 MiB
    // back) waits on memory: it costs two bytes more (6 bits from 64 KiB back), which takes
    // about 6% of the far copies out of code and mixed data, for a decoder 0-10% faster on
    // streams 0.0-0.6% larger. Three bytes gained more speed but grew code by 0.9%.
    static constexpr uint32_t decode_step_bits = 16;
    static constexpr uint32_t mid_reach_bits = 6, far_reach_bits = 16;
    static constexpr bool uses_reps = false;

    // Bytes a count costs beyond its nibble: none for 1 to 15, else its varint.
    static uint32_t count_bits(uint32_t count) {
        return count <= 15 ? 0 : 8 * static_cast<uint32_t>(varint_size(count));
    }

    // Price in bits of one more literal after a run of `run` literals; a new run (run 0) starts a
    // group and pays for its tag.
    static uint32_t literal_price(uint32_t run) {
        return 8 + (run == 0 ? 8 : 0) + count_bits(run + 1) - count_bits(run);
    }

    // Bits of a whole literal run of `count` bytes beyond the bytes: its group's tag and count.
    static uint32_t literal_run_bits(uint32_t count) { return 8 + count_bits(count); }
    static uint32_t match_run_bits(uint32_t count) { return count_bits(count); }

    // Price in bits of one more match in the group's match count, on top of the match itself.
    static uint32_t match_count_price(uint32_t run) {
        return count_bits(run + 1) - count_bits(run);
    }

    // Bytes of a match: the tag, the distance bytes beyond the tag's 3 bits, the length varint.
    static uint32_t match_price(const lz_reps&, uint32_t len, uint32_t dist) {
        uint32_t value = dist - 1;
        uint32_t bits = 8;
        for (uint32_t top = 3; top < 31 && (value >> top) != 0; top += 7) bits += 8;
        if (len > 16) bits += 8 * static_cast<uint32_t>(varint_size(len - 1));
        return bits;
    }

    static void update_reps(lz_reps&, uint32_t) {}
};

// Appends the body of `tokens` over `data`: tokens start with a literal run, cover the data
// exactly, and every match has a length of at least 2.
void write_method83_body(const uint8_t* data, const std::vector<lz_token>& tokens,
                         std::vector<uint8_t>& out);
