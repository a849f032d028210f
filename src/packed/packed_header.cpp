// The packed header, the fields after it, and dispatch to the method's body decoder.
#include "packed/packed_header.h"

#include <cstring>

#include "packed/lz_methods.h"
#include "packed/method89.h"
#include "packed/packed.h"

using namespace packed_format;

int32_t unpacked_size(const uint8_t* data, size_t available) {
    if (data == nullptr || available <= header_size) return -1;
    if (!known_method(data[0]) || std::memcmp(data + 1, header_tail, sizeof header_tail) != 0)
        return -1;
    byte_cursor c{data + header_size, data + available};
    uint32_t size;
    if (!read_varint(c, size)) return -1;
    return static_cast<int32_t>(size);
}

namespace {

int unpack_lz(uint8_t method, byte_cursor c, uint8_t* out, uint32_t size, uint32_t param) {
    if (!(param & param_form) || (param & param_reserved)) return -1;
    if (size > window_limit(window_exponent(param))) return -1;
    uint32_t ignored, reserved;
    if ((param & param_extra) && !read_varint(c, ignored)) return -1;
    if (!read_varint(c, reserved) || reserved != 0) return -1;
    return method == method_lz83 ? decode_lz83(c, out, size) : decode_lz85(c, out, size);
}

int unpack_rc(byte_cursor c, uint8_t* out, uint32_t size, uint32_t param) {
    // Short form: the parameter word's last byte is also the first property byte.
    if (!(param & param_form)) return decode_method89({c.pos - 1, c.end}, out, size);
    if (param & param_reserved) return -1;
    uint32_t x = window_exponent(param);
    if (x != 0) {
        if (size > window_limit(x)) return -1;
        uint32_t ignored;
        if ((param & param_extra) && !read_varint(c, ignored)) return -1;
    }
    return decode_method89(c, out, size);
}

}  // namespace

int unpack_packed(const uint8_t* packed, uint8_t* out, size_t packed_len) {
    if (packed == nullptr || packed_len <= header_size) return -1;
    uint8_t method = packed[0];
    if (!known_method(method)) return -1;
    byte_cursor c{packed + header_size, packed + packed_len};
    uint32_t size, param;
    if (!read_varint(c, size)) return -1;
    if (size == 0) return 0;
    if (!read_varint(c, param)) return -1;
    int rc = method == method_rc89 ? unpack_rc(c, out, size, param)
                                   : unpack_lz(method, c, out, size, param);
    return rc == 0 ? 0 : -1;
}
