/*
 * Packs numbers and raw bytes into a nibble stream using variable-length codes. The number writers
 * pick a code form and its length, then pass their nibbles down to put_nibble or put_bytes, the
 * two places that change the shared bytes and half state. Arguments are checked before the first
 * nibble goes out, so a call that throws leaves the stream as it was.
 */
#include "v01write/nibble_writer.h"

#include <stdexcept>

namespace {

// Smallest plain class (1 to 8 nibbles) that holds v, or 0 when v needs more than 24 bits.
int plain_class(uint32_t v) {
    if (v <= 5) return 1;  // 6 is the register marker and 7 the prefix
    // A class of n nibbles spends n bits on its prefix and keeps 3n for the value, so 6 and 7 move
    // up to two nibbles: 6 becomes 8 6.
    for (int length = 2; length <= 8; ++length)
        if (v < (1u << (3 * length))) return length;
    return 0;
}

// The plain values that a service's big-number shorthands replace.
bool is_shorthand(uint32_t v, int length) {
    return (length == 2 && v >= 60 && v <= 63) || (length == 3 && v >= 496 && v <= 511) ||
           (length == 4 && v >= 4032 && v <= 4037);
}

}  // namespace

void nibble_writer::put_nibble(uint32_t v) {
    // Callers pass shifted values unmasked and rely on this; stray high bits would otherwise
    // corrupt the nibble already stored in the byte.
    v &= 15;
    if (half) {
        bytes.back() |= static_cast<uint8_t>(v);
    } else {
        bytes.push_back(static_cast<uint8_t>(v << 4));
    }
    half = !half;
}

void nibble_writer::put_nibbles(std::initializer_list<uint32_t> nibbles) {
    for (uint32_t v : nibbles) put_nibble(v);
}

void nibble_writer::put_plain(uint32_t v, int length) {
    if (length >= 1 && length <= 8) {
        // The class prefix is length - 1 one bits and a zero, above the 3 * length value bits.
        uint32_t bits = 3 * length;
        // For v = 8 and length 2 the prefix is binary 10 above six value bits, giving 0x88.
        uint64_t code =
            (uint64_t{(1u << (length - 1)) - 1} << 1) << bits | (v & ((1ull << bits) - 1));
        for (int i = length - 1; i >= 0; --i) put_nibble(static_cast<uint32_t>(code >> (4 * i)));
        return;
    }
    uint32_t third;
    switch (length) {
        case 16:
            third = 0;
            break;
        case 20:
            third = 8;
            break;
        case 24:
            third = 12;
            break;
        case 32:
            third = 14;
            break;
        default:
            throw std::invalid_argument("put_plain: no such length class");
    }
    put_nibbles({15, 15, third});
    // Three marker nibbles and eight value nibbles are fixed, so length - 11 zeros fill the gap:
    // five for class 16.
    for (int i = 3; i < length - 8; ++i) put_nibble(0);
    for (int i = 7; i >= 0; --i) put_nibble(v >> (4 * i));
}

void nibble_writer::put_number(uint32_t v) {
    if (v == 0xFFFFFFFFu) return put_nibbles({7, 0});
    if (int length = plain_class(v)) return put_plain(v, length);
    put_prefixed_bytes(v, 4);
}

void nibble_writer::put_param(uint32_t v) {
    if (v == 0xFFFFFFFFu)
        throw std::invalid_argument("put_param: -1 reads as a register reference");
    int length = plain_class(v);
    if (length == 0) return put_prefixed_bytes(v, 4);
    // One step is enough, since no widened value falls in the next length's shorthand range: 60
    // goes from B C to C 3 C.
    if (is_shorthand(v, length)) ++length;
    put_plain(v, length);
}

void nibble_writer::put_prefixed_bytes(uint32_t v, int m) {
    if (m < 0 || m > 6) throw std::invalid_argument("put_prefixed_bytes: byte count 0 to 6");
    put_nibbles({7, static_cast<uint32_t>(m)});
    // The bound on i avoids shifting a 32-bit value by 32 or more; with m below 4 the high bytes
    // of v are dropped.
    for (int i = 2 * m - 1; i >= 0; --i) put_nibble(i < 8 ? v >> (4 * i) : 0);
}

void nibble_writer::put_shifted(uint32_t shift, uint32_t v, bool ones) {
    put_nibbles({7, 11, ones ? 9u : 8u});
    put_number(shift);
    put_number(v);
}

void nibble_writer::put_nibble_field(uint32_t k, uint64_t v) {
    put_nibbles({7, 11, 10});
    put_number(k);
    for (uint32_t i = k; i-- > 0;) put_nibble(i < 16 ? static_cast<uint32_t>(v >> (4 * i)) : 0);
}

void nibble_writer::put_little_endian(uint64_t v, int bytes_in_value) {
    uint32_t code;
    switch (bytes_in_value) {
        case 2:
            code = 12;
            break;
        case 4:
            code = 13;
            break;
        case 8:
            code = 14;
            break;
        default:
            throw std::invalid_argument("put_little_endian: 2, 4 or 8 bytes");
    }
    put_nibbles({7, 11, code});
    for (int i = 0; i < bytes_in_value; ++i) {
        // Low byte first, but high nibble first within each byte: 0x1234 in two bytes gives 3 4 1
        // 2.
        uint8_t b = static_cast<uint8_t>(v >> (8 * i));
        put_bytes(&b, 1);
    }
}

void nibble_writer::put_register(uint32_t index) {
    put_nibble(6);
    if (index >= 0x7FFFFFF0u && index <= 0x7FFFFFFFu) return put_nibbles({11, index & 15});
    // Two-nibble codes of 48 to 63 name the special indices.
    if (index >= 48 && index <= 63) return put_plain(index, 3);
    put_number(index);
}

void nibble_writer::put_bytes(const uint8_t* data, size_t size) {
    if (!half) {
        bytes.insert(bytes.end(), data, data + size);
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        // The low nibble of a half-filled byte is zero, so OR is enough; each byte then straddles
        // two, and half stays true.
        bytes.back() |= data[i] >> 4;
        bytes.push_back(static_cast<uint8_t>(data[i] << 4));
    }
}

void nibble_writer::append(const nibble_writer& other) {
    // A half-filled last byte is held back, so its unused low nibble is not copied as data.
    put_bytes(other.bytes.data(), other.bytes.size() - (other.half ? 1 : 0));
    if (other.half) put_nibble(other.bytes.back() >> 4);
}

void nibble_writer::align(uint32_t pad) {
    if (half) put_nibble(pad);
}
