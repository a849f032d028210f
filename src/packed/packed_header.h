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

// The fields that follow the 16-byte header, as read from packed data.
struct packed_fields {
    uint8_t method = 0;
    uint32_t size = 0;        // unpacked size
    uint32_t param = 0;       // parameter word (absent when size is 0)
    size_t extra_at = 0;      // offset of the extra field, 0 when there is none
    size_t body_at = 0;       // offset of the method body (0x89: of the property block)
    bool short_form = false;  // method 0x89 short form: the body begins with the parameter
                              // word's last byte
};

// Reads the method byte and the unpacked size field (nothing more); body_at is left behind
// the size field. False when the data ends first, the method byte is unknown or (with
// `check_signature`) the fixed bytes or signature differ.
bool read_packed_size(const uint8_t* data, size_t available, packed_fields& f,
                      bool check_signature = true);

// Reads the header and the fields after it from `available` bytes of `data`. False when the
// signature or method byte is wrong, a field runs past the data, or (with `check_param`) the
// parameter word or reserved field is one the method rejects. With size 0 only the size is
// read and body_at is where the parameter word would begin.
bool read_packed_fields(const uint8_t* data, size_t available, packed_fields& f,
                        bool check_signature = true, bool check_param = true);
