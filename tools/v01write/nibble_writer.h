// Writer of nibble streams and their number codes: application headers and the parameter
// streams of service calls. What it writes, the host's nibble reader reads back as written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "api/api_reader.h"  // seq_header_index, which starts a sequence header

struct nibble_writer {
    std::vector<uint8_t> bytes;  // two nibbles a byte, high nibble first
    bool half = false;           // the last byte holds only its high nibble so far

    // One nibble (the low 4 bits of v).
    void put_nibble(uint32_t v);
    void put_nibbles(std::initializer_list<uint32_t> nibbles);
    // The shortest form that reads back as v: plain classes up to 24 bits, 7 0 for -1, otherwise
    // the prefixed four-byte form 7 4 and 8 nibbles. Never a lone 6, so getnum_ref reads it too.
    void put_number(uint32_t v);
    // The shortest form that a service reads as v whatever its hint: like put_number, but never
    // a plain code that stands for a big-number shorthand. v = -1 cannot be passed as a number
    // (it marks a register reference) and throws std::invalid_argument.
    void put_param(uint32_t v);
    // The plain form of a length class (1 to 8, 16, 20, 24 or 32 nibbles). Classes 1 to 8 keep
    // the low 3 * length bits of v; the long classes carry v in their last 8 nibbles.
    void put_plain(uint32_t v, int length);
    // Prefix 7 and a byte count m (0 to 6), then v as 2m nibbles; m = 0 reads as -1, m = 5 and
    // 6 pad v with leading zeros.
    void put_prefixed_bytes(uint32_t v, int m);
    // 7 B 8 (ones false) or 7 B 9 (ones true): v shifted left by `shift`, the vacated bits 0 or 1.
    void put_shifted(uint32_t shift, uint32_t v, bool ones);
    // 7 B A, the count k, then k nibbles: v big-endian, with leading zeros beyond 16 nibbles.
    void put_nibble_field(uint32_t k, uint64_t v);
    // 7 B C (2 bytes), 7 B D (4 bytes) or 7 B E (8 bytes): v little-endian.
    void put_little_endian(uint64_t v, int bytes);
    // A register reference: nibble 6, then the index as the reader of register indices takes it
    // (B 0 to B F for the special indices 0x7ffffff0 and up, a three-nibble code for 48 to 63).
    void put_register(uint32_t index);
    // Each byte as two nibbles from the current position; aligned, these are the bytes as given.
    void put_bytes(const uint8_t* data, size_t size);
    void put_bytes(const std::vector<uint8_t>& data) { put_bytes(data.data(), data.size()); }
    // Another stream's nibbles, from the current position.
    void append(const nibble_writer& other);
    // Completes a half-written byte with `pad`, so that what follows starts on a whole byte.
    void align(uint32_t pad = 0);

    size_t nibble_count() const { return 2 * bytes.size() - (half ? 1 : 0); }
};
