// Layout of the packed header and of the fields that follow it, for the decoders and the
// encoders alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace packed_format {

constexpr uint8_t method_lz83 = 0x83;
constexpr uint8_t method_lz85 = 0x85;
constexpr uint8_t method_rc89 = 0x89;

// The 16-byte packed_header: the method byte, then these 15 bytes.
constexpr size_t header_size = 16;
constexpr uint8_t header_tail[header_size - 1] = {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 'B',
                                                  'R',  'I',  'V',  'A',  'C',  'M',  'P'};

constexpr bool known_method(uint32_t m) {
    return m == method_lz83 || m == method_lz85 || m == method_rc89;
}

// After the header: unpacked size (plain varint), parameter word (plain varint), the extra
// field (plain varint, when param_extra says so), the reserved field (plain varint 0; LZ
// methods only) and the body.
//
// Parameter word bits. LZ methods: param_form must be set. Method 0x89: clear for the short
// form, in which the parameter word's last byte is also the first property byte.
constexpr uint32_t param_form = 0x01;
constexpr uint32_t param_reserved = 0x20;  // must be clear (0x89: full form only)
constexpr uint32_t param_extra = 0x40;     // the extra field follows (0x89: only when x != 0)

// Window exponent x: the unpacked size may be at most 1 << (x + 8). In the 0x89 full form
// x = 0 means no limit.
constexpr uint32_t window_exponent(uint32_t param) {
    return (param >> 1) & 15;
}
constexpr uint64_t window_limit(uint32_t x) {
    return uint64_t{1} << (x + 8);
}

}  // namespace packed_format
