#include "loader/short_packed_form.h"

#include "packed/packed_header.h"

short_form_status rebuild_short_form_stream(const uint8_t* file, size_t size,
                                            std::vector<uint8_t>& stream, uint32_t& unpacked) {
    stream.clear();
    if (size < 5) return short_form_status::broken_format;
    uint8_t selector = file[3];
    if ((selector & 0xF0) != short_form_selector_tag || (selector & 15) > 3)
        return short_form_status::unknown_format;
    // The length field: 0xxxxxxx, 10xxxxxx +1 byte, 110xxxxx +2, 1110xxxx +3, big-endian.
    uint8_t first = file[4];
    size_t field_bytes = first < 0x80 ? 1 : first < 0xC0 ? 2 : first < 0xE0 ? 3 : first < 0xF0 ? 4 : 0;
    if (field_bytes == 0) return short_form_status::unknown_format;
    if (size <= 4 + field_bytes) return short_form_status::broken_format;
    uint32_t value = first & (0xFFu >> field_bytes);  // the bits after the length prefix
    for (size_t i = 1; i < field_bytes; ++i) value = (value << 8) | file[4 + i];
    unpacked = value + short_form_length_bias;

    stream.push_back(packed_format::method_rc89);
    stream.insert(stream.end(), packed_format::header_tail,
                  packed_format::header_tail + sizeof packed_format::header_tail);
    // The size as a plain varint of exactly five bytes, 7 bits each, stop flag in the last.
    for (int shift = 28; shift >= 0; shift -= 7)
        stream.push_back(static_cast<uint8_t>(((unpacked >> shift) & 0x7F) << 1 | (shift == 0)));
    if (selector & 15) stream.push_back(short_form_property[selector & 15]);
    stream.insert(stream.end(), file + 4 + field_bytes, file + size);
    return short_form_status::ok;
}
