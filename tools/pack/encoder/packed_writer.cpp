/*
 * Appends numbers and header fields to the end of a caller's byte vector, leaving what is there in
 * place. Both varint writers get a length from their size function and pass it to one shared
 * helper, so the sizes reported and the bytes written agree. The header is signature, size, then
 * parameter word.
 */
#include "pack/encoder/packed_writer.h"

#include <cassert>
#include <iterator>

namespace {

// Largest value of an n-byte offset varint, n = 1 to 4; five bytes cover the rest.
constexpr uint32_t offset_varint_limit[4] = {127, 16511, 2113663, 270549119};

// Bits above 7 * count are dropped silently, so count must come from the matching size function.
// 300 in two groups is 2 and 44, written as 04 59.
void write_groups(std::vector<uint8_t>& out, uint32_t value, size_t count) {
    for (size_t i = count; i-- > 0;) {
        uint8_t group = static_cast<uint8_t>((value >> (7 * i)) & 0x7f);
        out.push_back(static_cast<uint8_t>(group << 1 | (i == 0 ? 1 : 0)));
    }
}

}  // namespace

size_t varint_size(uint32_t value) {
    size_t n = 1;
    while (n < 5 && (value >> (7 * n)) != 0) ++n;
    return n;
}

size_t offset_varint_size(uint32_t value) {
    // Testing n first keeps the index inside the four-entry table.
    size_t n = 1;
    while (n < 5 && value > offset_varint_limit[n - 1]) ++n;
    return n;
}

void write_varint(std::vector<uint8_t>& out, uint32_t value) {
    assert(value <= varint_max);
    write_groups(out, value, varint_size(value));
}

void write_offset_varint(std::vector<uint8_t>& out, uint32_t value) {
    assert(value <= varint_max);
    size_t n = offset_varint_size(value);
    // The n-byte form starts where the (n-1)-byte form ends.
    uint32_t base = n == 1 ? 0 : offset_varint_limit[n - 2] + 1;
    // 300 takes two bytes with base 128, so 172 is stored, as 02 59.
    write_groups(out, value - base, n);
}

int window_exponent_for(uint32_t size) {
    for (unsigned x = 0; x <= packed_max_window_exponent; ++x) {
        if (size <= packed_format::window_limit(x)) return static_cast<int>(x);
    }
    return -1;
}

void write_packed_signature(std::vector<uint8_t>& out, uint8_t method) {
    out.push_back(method);
    out.insert(out.end(), std::begin(packed_format::header_tail),
               std::end(packed_format::header_tail));
}

void write_packed_header(std::vector<uint8_t>& out, uint8_t method, uint32_t unpacked_size,
                         unsigned window_exponent) {
    assert(window_exponent <= packed_max_window_exponent);
    write_packed_signature(out, method);
    write_varint(out, unpacked_size);
    write_varint(out, packed_format::param_form | window_exponent << 1);
    if (method != packed_format::method_rc89) write_varint(out, 0);
}
