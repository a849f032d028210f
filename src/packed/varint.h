// The two varint codings of the packed family, read through a bounded cursor.
//
// Each byte carries 7 value bits in bits 7..1 and a stop flag in bit 0 (1: last byte); the
// first byte's group is the most significant. The groups are gathered the way a 32-bit
// register (reg << 7 | byte) would gather them, so the value keeps its low 31 bits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Decoder hot paths are inlined into their loops in full: an out-of-line call that takes the
// cursor or the coder registers by reference forces them into memory for the whole loop.
#define PACKED_HOT [[gnu::always_inline]] inline

// The one failure exit of the decoders: every bound they test and every check of the stream
// ends the decode through it, with the result -1 (nothing of the failed step written).
#define PACKED_CHECK(ok)        \
    do {                        \
        if (!(ok)) [[unlikely]] \
            return -1;          \
    } while (0)

// Input that may not be read past `end`.
struct byte_cursor {
    const uint8_t* pos;
    const uint8_t* end;

    size_t left() const { return static_cast<size_t>(end - pos); }
};

// One byte of a varint added to the value gathered so far.
constexpr uint32_t varint_push(uint32_t value, uint32_t byte) {
    return ((value << 7) | (byte >> 1)) & 0x7FFFFFFFu;
}

// Reads the rest of a plain varint whose first byte is `first` (already consumed or made up
// by the caller). False when the input ends before the stop flag; the cursor is then spent.
PACKED_HOT bool read_varint_from(byte_cursor& c, uint32_t first, uint32_t& value) {
    uint32_t v = varint_push(0, first);
    while (!(first & 1)) {
        if (c.pos == c.end) return false;
        first = *c.pos++;
        v = varint_push(v, first);
    }
    value = v;
    return true;
}

// Plain varint: at most 31 bits; leading zero groups are allowed.
PACKED_HOT bool read_varint(byte_cursor& c, uint32_t& value) {
    if (c.pos == c.end) return false;
    return read_varint_from(c, *c.pos++, value);
}

// Short varints read from one little-endian load of the four bytes at their start, without a
// branch on their length: the stop flags sit in bits 0, 8, 16 and 24 of the word.
PACKED_HOT uint32_t load_word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Bytes up to and including the first with its stop flag set: 1 to 4, or 5 when none has it.
PACKED_HOT uint32_t varint_bytes(uint32_t word) {
    return (static_cast<uint32_t>(std::countr_zero(word & 0x01010101u)) >> 3) + 1;
}

// Plain value of the first n (1 to 4) bytes of the word.
PACKED_HOT uint32_t varint_value(uint32_t word, uint32_t n) {
    uint32_t groups = (word << 20 & 0x0FE00000u) | (word << 5 & 0x001FC000u) |
                      (word >> 10 & 0x00003F80u) | (word >> 25);
    return groups >> (7 * (4 - n));
}

// Offset varint: the plain value plus 128 + 128^2 + ... + 128^(n-1) for an n-byte form, in
// 32-bit arithmetic that wraps, so that every length covers a range of its own.
PACKED_HOT bool read_offset_varint(byte_cursor& c, uint32_t& value) {
    if (c.left() >= 4) {
        // Forms of one to four bytes, the usual ones.
        static constexpr uint32_t offset[5] = {0, 0, 128, 16512, 2113664};
        uint32_t word = load_word(c.pos), n = varint_bytes(word);
        if (n <= 4) {
            value = varint_value(word, n) + offset[n];
            c.pos += n;
            return true;
        }
    }
    if (c.pos == c.end) return false;
    uint32_t b = *c.pos++;
    uint32_t v = varint_push(0, b), offset = 0;
    while (!(b & 1)) {
        if (c.pos == c.end) return false;
        b = *c.pos++;
        v = varint_push(v, b);
        offset = (offset + 1) << 7;
    }
    value = v + offset;
    return true;
}
