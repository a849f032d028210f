#include "pack/packed_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "pack/encoder/packed_writer.h"

using namespace packed_format;

namespace {

// The extra field holding a check: a plain varint of exactly 10 bytes whose 70 value bits are
// the kind (6 bits), the body length (32 bits) and the CRC-32 (32 bits), most significant
// first. Decoders read past it; its 31-bit value is ignored.
constexpr size_t extra_bytes = 10;
constexpr uint32_t kind_crc32 = 1;

// The trailer behind a stream without a window (method 0x89, window exponent 0, parameter bit
// 6 set): the bytes "TPK", the kind, the CRC-32 (4 bytes) and the body length (8 bytes), both
// big-endian.
constexpr uint8_t trailer_tag[4] = {'T', 'P', 'K', kind_crc32};
constexpr size_t trailer_bytes = 16;

uint64_t load_be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

void store_be(uint8_t* p, uint64_t v, int n) {
    for (int i = n; i-- > 0; v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// True when the stream's check goes into a trailer: no extra field is possible.
bool needs_trailer(const packed_fields& f) {
    return f.method == method_rc89 && window_exponent(f.param) == 0;
}

// The 16 trailer bytes for `crc` and a body of `body` bytes.
void append_trailer(std::vector<uint8_t>& out, uint32_t crc, uint64_t body) {
    uint8_t t[trailer_bytes];
    std::memcpy(t, trailer_tag, sizeof trailer_tag);
    store_be(t + 4, crc, 4);
    store_be(t + 8, body, 8);
    out.insert(out.end(), t, t + trailer_bytes);
}

}  // namespace

uint32_t check_crc32(const uint8_t* data, size_t size, uint32_t crc) {
    uLong c = crc;
    while (size != 0) {
        const uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        c = crc32(c, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(c);
}

void add_check(std::vector<uint8_t>& s, uint32_t crc) {
    packed_fields f;
    if (!read_packed_fields(s.data(), s.size(), f) || f.size == 0 || f.short_form ||
        f.extra_at != 0)
        return;
    const size_t body = s.size() - f.body_at;
    std::vector<uint8_t> out(s.begin(), s.begin() + header_size);
    write_varint(out, f.size);
    write_varint(out, f.param | param_extra);
    if (needs_trailer(f)) {
        out.insert(out.end(), s.begin() + static_cast<ptrdiff_t>(f.body_at), s.end());
        append_trailer(out, crc, body);
    } else {
        // 70 bits: kind, body length, CRC; 7 per byte, stop flag on the last.
        const unsigned __int128 v =
            static_cast<unsigned __int128>(kind_crc32) << 64 | uint64_t{body} << 32 | crc;
        for (size_t i = extra_bytes; i-- > 0;) {
            const auto group = static_cast<uint8_t>(v >> (7 * i) & 0x7F);
            out.push_back(static_cast<uint8_t>(group << 1 | (i == 0 ? 1 : 0)));
        }
        // The reserved field of the LZ methods (one byte, 0) follows the extra field.
        const size_t after_param = f.body_at - (f.method == method_rc89 ? 0 : 1);
        out.insert(out.end(), s.begin() + static_cast<ptrdiff_t>(after_param), s.end());
    }
    s.swap(out);
}

bool read_stream(const uint8_t* data, size_t size, size_t offset, stream_info& s,
                 std::string& why) {
    s = stream_info{};
    s.offset = offset;
    const uint8_t* p = data + offset;
    const size_t n = size - offset;
    packed_fields& f = s.fields;
    if (!read_packed_size(p, n, f) || f.size == 0) {
        why = "not packed data";
        return false;
    }
    if (!read_packed_fields(p, n, f)) {
        why = "packed data is corrupt";
        return false;
    }
    if (f.extra_at != 0) {
        size_t end = f.extra_at;
        while (end < n && !(p[end] & 1)) ++end;
        unsigned __int128 v = 0;
        for (size_t i = f.extra_at; i <= end && i < n; ++i) v = v << 7 | p[i] >> 1;
        // Ten bytes are this tool's layout: another kind there is damage or a newer tool.
        if (end - f.extra_at + 1 == extra_bytes && static_cast<uint32_t>(v >> 64) != kind_crc32)
            s.unknown_kind = true;
        if (end - f.extra_at + 1 == extra_bytes && static_cast<uint32_t>(v >> 64) == kind_crc32) {
            s.place = check_place::extra_field;
            s.crc = static_cast<uint32_t>(v);
            s.body_length = static_cast<uint32_t>(v >> 32);
            s.length = f.body_at + s.body_length;
            s.truncated = s.length > n;
        }
        return true;
    }
    if (!f.short_form && needs_trailer(f)) {
        // The trailer's body length names its own place: the first tag where it matches. It
        // is looked for even when parameter bit 6 does not announce it, so that a change to
        // that bit cannot make a stored check pass unseen.
        const uint8_t* from = p + f.body_at;
        const uint8_t* end = p + n;
        while (end - from >= static_cast<ptrdiff_t>(trailer_bytes)) {
            const auto* t = static_cast<const uint8_t*>(
                memmem(from, static_cast<size_t>(end - from), trailer_tag, sizeof trailer_tag));
            if (t == nullptr || end - t < static_cast<ptrdiff_t>(trailer_bytes)) break;
            const size_t body = static_cast<size_t>(t - (p + f.body_at));
            if (load_be(t + 8, 8) == body) {
                s.place = check_place::trailer;
                s.crc = static_cast<uint32_t>(load_be(t + 4, 4));
                s.body_length = body;
                s.length = f.body_at + body + trailer_bytes;
                return true;
            }
            from = t + 1;
        }
        s.check_missing = (f.param & param_extra) != 0;
    }
    return true;
}

std::vector<size_t> next_headers(const uint8_t* data, size_t size, size_t from) {
    std::vector<size_t> at;
    if (from + 2 > size) return at;
    const uint8_t* p = data + from + 2;  // a header's tail starts behind its method byte
    const uint8_t* end = data + size;
    while (end - p >= static_cast<ptrdiff_t>(sizeof header_tail)) {
        const auto* t = static_cast<const uint8_t*>(
            memmem(p, static_cast<size_t>(end - p), header_tail, sizeof header_tail));
        if (t == nullptr) break;
        if (known_method(t[-1])) at.push_back(static_cast<size_t>(t - 1 - data));
        p = t + 1;
    }
    return at;
}

void check_writer::input(const uint8_t* data, size_t size) {
    crc = check_crc32(data, size, crc);
}

bool check_writer::write(const uint8_t* data, size_t size) {
    if (at == state::passing) {
        body += size;
        return out(data, size);
    }
    held.insert(held.end(), data, data + size);
    if (at == state::holding) return true;
    // The header is complete once its fields read; a short-form stream has no place for a
    // check and passes unchanged.
    packed_fields f;
    if (!read_packed_fields(held.data(), held.size(), f) || held.size() <= f.body_at) return true;
    if (f.size != 0 && !f.short_form && f.extra_at == 0 && !needs_trailer(f)) {
        at = state::holding;
        return true;
    }
    std::vector<uint8_t> head(held.begin(), held.begin() + header_size);
    trailer = f.size != 0 && !f.short_form && needs_trailer(f);
    if (trailer) {
        write_varint(head, f.size);
        write_varint(head, f.param | param_extra);
    } else {
        head.assign(held.begin(), held.begin() + static_cast<ptrdiff_t>(f.body_at));
    }
    at = state::passing;
    body = held.size() - f.body_at;
    const bool ok =
        out(head.data(), head.size()) && out(held.data() + f.body_at, held.size() - f.body_at);
    held.clear();
    return ok;
}

bool check_writer::end_stream() {
    bool ok = true;
    if (at == state::holding) {
        add_check(held, crc);
        ok = out(held.data(), held.size());
    } else if (at == state::passing && trailer) {
        std::vector<uint8_t> t;
        append_trailer(t, crc, body);
        ok = out(t.data(), t.size());
    }
    at = state::header;
    trailer = false;
    crc = 0;
    held.clear();
    body = 0;
    return ok;
}
