#include "inspect/packed_info.h"

#include "packed/method89.h"
#include "packed/packed_header.h"
#include "packed/varint.h"

using namespace packed_format;

packed_info read_packed_info(const uint8_t* data, size_t size) {
    packed_info p;
    p.method = data[0];
    byte_cursor c{data + header_size, data + size};
    auto offset = [&] { return hex(static_cast<uint32_t>(c.pos - data)); };
    if (!read_varint(c, p.unpacked)) {
        p.error = "the size field runs past the end at byte " + offset();
        return p;
    }
    if (p.unpacked == 0) return p;
    if (!read_varint(c, p.param)) {
        p.error = "the parameter word runs past the end at byte " + offset();
        return p;
    }
    p.window_exponent = window_exponent(p.param);
    bool lz = p.method != method_rc89;
    p.full_form = lz || (p.param & param_form);
    if (lz && !(p.param & param_form)) p.error = "parameter word bit 0 is clear";
    if (p.full_form && (p.param & param_reserved)) p.error = "parameter word bit 5 is set";
    if (!p.error.empty()) return p;
    bool limited = lz || p.window_exponent != 0;
    if (!p.full_form) {
        c.pos -= 1;  // the parameter word's last byte is the first property byte
    } else if (limited) {
        if (p.unpacked > window_limit(p.window_exponent))
            p.error = "the unpacked size exceeds the window";
        p.has_extra = (p.param & param_extra) != 0;
        if (p.has_extra && !read_varint(c, p.extra)) {
            p.error = "the extra field runs past the end at byte " + offset();
            return p;
        }
    }
    if (lz) {
        uint32_t reserved;
        if (!read_varint(c, reserved)) {
            p.error = "the reserved field runs past the end at byte " + offset();
            return p;
        }
        if (reserved != 0 && p.error.empty()) p.error = "the reserved field is not 0";
    }
    p.body_offset = static_cast<size_t>(c.pos - data);
    if (!lz) {
        properties props;
        byte_cursor pc = c;
        p.properties_ok = read_properties(pc, props);
        if (!p.properties_ok) {
            if (p.error.empty()) p.error = "bad property block at byte " + offset();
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

void report_packed(report_writer& w, const packed_info& p, size_t packed_size, bool decodes) {
    const char* name = p.method == method_lz83   ? "LZ 0x83"
                       : p.method == method_lz85 ? "LZ 0x85"
                                                 : "range-coded 0x89";
    w.begin_object("packed");
    w.hex_field("method", p.method);
    w.field("coding", name);
    if (p.method == method_rc89) w.field("form", p.full_form ? "full" : "short");
    w.hex_field("parameter word", p.param);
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
    w.field("packed bytes", static_cast<uint64_t>(packed_size));
    w.field("unpacked bytes", p.unpacked);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.1f%%",
                  p.unpacked ? 100.0 * static_cast<double>(packed_size) / p.unpacked : 0.0);
    w.field("ratio", ratio);
    if (p.has_extra)
        w.hex_field("check", p.extra);
    else
        w.field("check", "none");
    w.field("decodes", decodes);
    w.end_object();
}
