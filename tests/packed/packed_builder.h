// Test helpers that assemble packed data byte by byte: varints, the header and its fields.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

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

// Shortest plain varint of v.
inline bytes plain_varint(uint32_t v) {
    bytes out;
    do {
        out.insert(out.begin(), static_cast<uint8_t>((v & 0x7F) << 1));
        v >>= 7;
    } while (v != 0);
    out.back() |= 1;
    return out;
}

// Offset varint of v: n bytes cover 128 + ... + 128^(n-1) upwards.
inline bytes offset_varint(uint32_t v) {
    uint64_t offset = 0, span = 128;
    int n = 1;
    while (v - offset >= span) {
        offset += span;
        span *= 128;
        ++n;
    }
    uint64_t rest = v - offset;
    bytes out(n);
    for (int i = n - 1; i >= 0; --i, rest >>= 7) out[i] = static_cast<uint8_t>((rest & 0x7F) << 1);
    out.back() |= 1;
    return out;
}

inline bytes header(uint8_t method) {
    bytes h{method};
    h.insert(h.end(), std::begin(packed_format::header_tail), std::end(packed_format::header_tail));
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
