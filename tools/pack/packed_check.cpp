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
// big-endian. Kind 2 adds the largest match distance of the stream (4 bytes, big-endian), and
// its check value continues the CRC-32 over those 4 bytes, so that a change to them is caught.
constexpr uint8_t trailer_tag[3] = {'T', 'P', 'K'};
constexpr uint8_t kind_crc32_reach = 2;

// Bytes of a trailer of `kind`, 0 for a kind that is none.
size_t trailer_size(uint8_t kind) {
    return kind == kind_crc32 ? 16 : kind == kind_crc32_reach ? 20 : 0;
}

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

// The trailer for `crc` and a body of `body` bytes: kind 2 with the largest distance `reach`
// when it is known (non-zero), else kind 1.
void append_trailer(std::vector<uint8_t>& out, uint32_t crc, uint64_t body, uint32_t reach) {
    const uint8_t kind = reach != 0 ? kind_crc32_reach : kind_crc32;
    uint8_t t[20];
    std::memcpy(t, trailer_tag, sizeof trailer_tag);
    t[3] = kind;
    store_be(t + 8, body, 8);
    store_be(t + 16, reach, 4);
    store_be(t + 4, kind == kind_crc32_reach ? check_crc32(t + 16, 4, crc) : crc, 4);
    out.insert(out.end(), t, t + trailer_size(kind));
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
        append_trailer(out, crc, body, 0);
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
        // It is looked for even when parameter bit 6 does not announce it, so that a change to
        // that bit cannot make a stored check pass unseen.
        const uint8_t* const body = p + f.body_at;
        const size_t at = find_trailer(body, n - f.body_at, 0, s);
        if (at != no_trailer) {
            s.length = f.body_at + s.body_length + s.trailer;
            return true;
        }
        s.check_missing = (f.param & param_extra) != 0;
    }
    return true;
}

uint32_t stored_check(const stream_info& s, uint32_t crc) {
    if (s.place != check_place::trailer || s.trailer != trailer_size(kind_crc32_reach)) return crc;
    uint8_t reach[4];
    store_be(reach, s.reach, 4);
    return check_crc32(reach, 4, crc);
}

bool read_trailer(const uint8_t* t, size_t avail, uint64_t body, stream_info& s) {
    if (avail < 4 || std::memcmp(t, trailer_tag, sizeof trailer_tag) != 0) return false;
    const size_t size = trailer_size(t[3]);
    if (size == 0 || avail < size || load_be(t + 8, 8) != body) return false;
    s.place = check_place::trailer;
    s.crc = static_cast<uint32_t>(load_be(t + 4, 4));
    s.body_length = static_cast<size_t>(body);
    s.trailer = size;
    s.reach = t[3] == kind_crc32_reach ? static_cast<uint32_t>(load_be(t + 16, 4)) : 0;
    return true;
}

size_t find_trailer(const uint8_t* data, size_t n, uint64_t at, stream_info& s) {
    const uint8_t* from = data;
    const uint8_t* const end = data + n;
    while (end - from >= 4) {
        const auto* t = static_cast<const uint8_t*>(
            memmem(from, static_cast<size_t>(end - from), trailer_tag, sizeof trailer_tag));
        if (t == nullptr) break;
        const size_t off = static_cast<size_t>(t - data);
        if (read_trailer(t, n - off, at + off, s)) return off;
        from = t + 1;
    }
    return no_trailer;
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
        append_trailer(t, crc, body, reach);
        ok = out(t.data(), t.size());
    }
    at = state::header;
    trailer = false;
    crc = 0;
    held.clear();
    body = 0;
    return ok;
}
