/*
 * Reads the header fields of packed data without decoding the body, names the first rule they
 * break, and writes them out with the sizes and the check value. read_packed_info can return
 * fields together with an error, so that report_packed still shows what was read. report_packed
 * looks for a stored check only when that error is empty, and compares it with a CRC of the
 * unpacked bytes its caller supplies.
 */
#include "inspect/packed_info.h"

#include "pack/packed_check.h"
#include "packed/method89.h"
#include "packed/packed_header.h"
#include "packed/varint.h"

using namespace packed_format;

// Reads data[0] before any size test, so at least one byte must be there.
packed_info read_packed_info(const uint8_t* data, size_t size) {
    packed_info p;
    packed_fields f;
    p.method = data[0];
    if (!read_packed_fields(data, size, f, true, false)) {
        p.error = "a header field runs past the end of the data";
        return p;
    }
    p.unpacked = f.size;
    // With nothing to unpack, the remaining fields keep their defaults and no further rule is
    // tested.
    if (f.size == 0) return p;
    p.param = f.param;
    p.window_exponent = window_exponent(f.param);
    p.full_form = !f.short_form;
    p.has_extra = f.extra_at != 0;
    p.body_offset = f.body_at;
    // The LZ methods are held to the window limit whatever the exponent, method 0x89 only in full
    // form with a nonzero exponent. The tests form one chain, so the first that fails supplies the
    // error.
    bool lz = p.method != method_rc89;
    // What the decoder refuses, named.
    if (lz && !(f.param & param_form))
        p.error = "parameter word bit 0 is clear";
    else if (p.full_form && (f.param & param_reserved))
        p.error = "parameter word bit 5 is set";
    else if ((lz || (p.full_form && p.window_exponent != 0)) &&
             f.size > window_limit(p.window_exponent))
        p.error = "the unpacked size exceeds the window";
    else if (!read_packed_fields(data, size, f))
        p.error = "the reserved field is not 0";
    if (!lz) {
        properties props;
        // The block is read even after an error above; that earlier error is then kept in
        // preference to a bad property block.
        byte_cursor pc{data + f.body_at, data + size};
        p.properties_ok = read_properties(pc, props);
        if (!p.properties_ok) {
            if (p.error.empty()) p.error = "bad property block at byte " + hex(f.body_at);
        } else {
            p.variant = props.variant;
            p.lc = props.digits.lc;
            p.lp = props.digits.lp;
            p.pb = props.digits.pb;
            p.flags = props.flags;
        }
    }
    return p;
}

bool report_packed(report_writer& w, const packed_info& p, const uint8_t* data, size_t size,
                   const uint8_t* unpacked) {
    bool check_ok = true;
    const char* name = p.method == method_lz83   ? "LZ 0x83"
                       : p.method == method_lz85 ? "LZ 0x85"
                                                 : "range-coded 0x89";
    w.begin_object("packed");
    w.hex_field("method", p.method);
    w.field("coding", name);
    if (p.method == method_rc89) w.field("form", p.full_form ? "full" : "short");
    w.hex_field("parameter word", p.param);
    // Same rule as the window test in read_packed_info, so a full-form 0x89 header with exponent 0
    // shows as unlimited.
    bool limited = p.method != method_rc89 || (p.full_form && p.window_exponent != 0);
    if (p.full_form) {
        w.field("window exponent", p.window_exponent);
        if (limited)
            w.field("window bytes", window_limit(p.window_exponent));
        else
            w.field("window bytes", "unlimited");
    }
    if (p.properties_ok) {
        w.field("variant", p.variant);
        w.field("lc", p.lc);
        w.field("lp", p.lp);
        w.field("pb", p.pb);
        if (p.variant == 9) w.hex_field("flags", p.flags);
    }
    w.field("packed bytes", static_cast<uint64_t>(size));
    w.field("unpacked bytes", p.unpacked);
    char ratio[32];
    // 500 packed bytes for 2000 unpacked give 25.0%; an unpacked size of 0 prints 0.0% instead of
    // dividing by it.
    std::snprintf(ratio, sizeof ratio, "%.1f%%",
                  p.unpacked ? 100.0 * static_cast<double>(size) / p.unpacked : 0.0);
    w.field("ratio", ratio);

    stream_info s;
    std::string why;
    bool read = p.error.empty() && read_stream(data, size, 0, s, why);
    if (!read || s.place == check_place::none) {
        w.field("check", s.check_missing  ? "announced, missing"
                         : s.unknown_kind ? "unknown kind"
                                          : "none");
    } else {
        w.field("check", "CRC-32");
        w.field("check stored in", s.place == check_place::extra_field ? "extra field" : "trailer");
        w.hex_field("check value", s.crc);
        if (s.reach != 0) w.field("largest distance", s.reach);
        if (unpacked) {
            // Without unpacked bytes nothing is compared and the result stays true; the decodes
            // field below tells of that failure.
            check_ok = stored_check(s, check_crc32(unpacked, p.unpacked)) == s.crc;
            w.field("check matches", check_ok);
        }
    }
    w.field("decodes", unpacked != nullptr);
    w.end_object();
    return check_ok;
}
