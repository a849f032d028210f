// The packed header, the fields after it, and dispatch to the method's body decoder.
#include "packed/packed_header.h"

#include <cstring>

#include "packed/lz_methods.h"
#include "packed/method89.h"
#include "packed/packed.h"

using namespace packed_format;

bool read_packed_size(const uint8_t* data, size_t available, packed_fields& f,
                      bool check_signature) {
    // At least 17 bytes are needed, the header and one byte of the size field; the length test
    // comes first, so that data[0] is read only when it exists.
    if (data == nullptr || available <= header_size || !known_method(data[0])) return false;
    if (check_signature && std::memcmp(data + 1, header_tail, sizeof header_tail) != 0)
        return false;
    byte_cursor c{data + header_size, data + available};
    // The reset matters to read_packed_fields, which sets extra_at and short_form only when they
    // apply.
    f = packed_fields{};
    f.method = data[0];
    if (!read_varint(c, f.size)) return false;
    f.body_at = static_cast<size_t>(c.pos - data);
    return true;
}

bool read_packed_fields(const uint8_t* data, size_t available, packed_fields& f,
                        bool check_signature, bool check_param) {
    if (!read_packed_size(data, available, f, check_signature)) return false;
    if (f.size == 0) return true;
    byte_cursor c{data + f.body_at, data + available};
    if (!read_varint(c, f.param)) return false;
    const uint32_t x = window_exponent(f.param);
    bool extra = (f.param & param_extra) != 0;
    if (f.method == method_rc89) {
        if (!(f.param & param_form)) {
            // Short form: the parameter word's last byte is also the first property byte.
            f.short_form = true;
            // Stepping back one byte makes the shared byte part of the body: with one-byte size
            // and parameter fields at offsets 16 and 17, the cursor stands at 18 and the body
            // begins at 17.
            f.body_at = static_cast<size_t>(c.pos - data) - 1;
            return true;
        }
        if (check_param && (f.param & param_reserved)) return false;
        // Without a window limit there is no extra field, whatever bit 6 says.
        if (x == 0) extra = false;
        // For example, x = 1 allows at most 512 bytes.
        if (check_param && x != 0 && f.size > window_limit(x)) return false;
    } else if (check_param && (!(f.param & param_form) || (f.param & param_reserved) ||
                               f.size > window_limit(x))) {
        // Here x = 0 is a real limit, of 256 bytes, unlike in method 0x89.
        return false;
    }
    if (extra) {
        // Only the field's offset is kept; its value is read just to move the cursor past it.
        f.extra_at = static_cast<size_t>(c.pos - data);
        uint32_t ignored;
        if (!read_varint(c, ignored)) return false;
    }
    if (f.method != method_rc89) {
        uint32_t reserved;
        if (!read_varint(c, reserved) || (check_param && reserved != 0)) return false;
    }
    f.body_at = static_cast<size_t>(c.pos - data);
    return true;
}

int32_t unpacked_size(const uint8_t* data, size_t available) {
    packed_fields f;
    if (!read_packed_size(data, available, f)) return -1;
    // A varint keeps 31 bits, so the cast cannot turn a size negative and -1 stays unambiguous.
    return static_cast<int32_t>(f.size);
}

int unpack_packed(const uint8_t* packed, uint8_t* out, size_t packed_len) {
    // Only the method byte of the header is examined.
    packed_fields f;
    // Only the signature check is turned off; check_param keeps its default, so bad parameter
    // words still fail.
    if (!read_packed_fields(packed, packed_len, f, false)) return -1;
    if (f.size == 0) return 0;
    byte_cursor body{packed + f.body_at, packed + packed_len};
    // known_method has already limited the method to three values, so the last branch can only be
    // 0x89.
    int rc = f.method == method_lz83   ? decode_lz83(body, out, f.size)
             : f.method == method_lz85 ? decode_lz85(body, out, f.size)
                                       : decode_method89(body, out, f.size);
    return rc == 0 ? 0 : -1;
}
