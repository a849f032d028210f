// Test helpers that assemble packed data: varints, the header and its fields, through the
// one writer the encoders use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "pack/encoder/packed_writer.h"
#include "packed/packed_header.h"

namespace packed_test {

using bytes = std::vector<uint8_t>;

inline bytes& operator+=(bytes& a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline bytes operator+(bytes a, const bytes& b) {
    return a += b;
}

// Shortest plain varint of v, by the encoders' own writer.
inline bytes plain_varint(uint32_t v) {
    bytes out;
    write_varint(out, v);
    return out;
}

// Offset varint of v: n bytes cover 128 + ... + 128^(n-1) upwards.
inline bytes offset_varint(uint32_t v) {
    bytes out;
    write_offset_varint(out, v);
    return out;
}

inline bytes header(uint8_t method) {
    bytes h;
    write_packed_signature(h, method);
    return h;
}

// LZ method data: header, size, parameter word, reserved 0, body.
inline bytes lz_packed(uint8_t method, uint32_t size, const bytes& body, uint32_t param = 0x1F) {
    return header(method) + plain_varint(size) + plain_varint(param) + bytes{0x01} + body;
}

// Method 0x89 full form with x = 0: header, size, parameter word 1, property block + stream.
inline bytes rc_packed(uint32_t size, const bytes& body) {
    return header(packed_format::method_rc89) + plain_varint(size) + bytes{0x03} + body;
}

}  // namespace packed_test
