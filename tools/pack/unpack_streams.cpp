#include "pack/unpack_streams.h"

#include <sys/mman.h>

#include <cstdio>

#include "loader/v01_container.h"
#include "pack/encoder/app_pack.h"
#include "packed/packed.h"

using namespace packed_format;

namespace {

// Output memory for one stream: an anonymous mapping, reserved but committed page by page as
// the decoder writes, so that a size field that lies costs nothing.
struct reserved_buffer {
    uint8_t* data = nullptr;
    size_t size = 0;

    bool reserve(size_t n) {
        size = n;
        void* p = mmap(nullptr, n == 0 ? 1 : n, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        return data != nullptr;
    }
    ~reserved_buffer() {
        if (data != nullptr) munmap(data, size == 0 ? 1 : size);
    }
};

std::string garbage_warning(size_t offset, size_t size) {
    char text[128];
    std::snprintf(text, sizeof text, "%zu bytes at offset %zu are not packed data (ignored)",
                  size - offset, offset);
    return text;
}

// The method 0x89 stream inside a short packed application, and its unpacked size.
bool short_form_stream(const uint8_t* data, size_t size, std::vector<uint8_t>& stream,
                       uint32_t& unpacked, std::string& why) {
    if (app_short_stream(data, size, stream, unpacked)) return true;
    why = "malformed short packed application";
    return false;
}

// Bytes of the property block of a method 0x89 body at `p` (n bytes available).
std::vector<uint8_t> property_block(const uint8_t* p, size_t n) {
    std::vector<uint8_t> b;
    if (n == 0) return b;
    b.push_back(p[0]);
    size_t more = (p[0] >> 4) == 0 ? 1 : 0;  // the property byte, unless built in
    if ((p[0] & 15) == 9) ++more;            // variant 9's flags byte
    for (size_t i = 1; i <= more && i < n; ++i) b.push_back(p[i]);
    return b;
}

}  // namespace

bool unpack_all(const uint8_t* data, size_t size, bool ignore_check, const unpack_sink& sink,
                unpack_result& result, std::string& why) {
    result = unpack_result{};
    if (v01_format::is_short_packed(data, size)) {
        std::vector<uint8_t> stream;
        uint32_t unpacked = 0;
        if (!short_form_stream(data, size, stream, unpacked, why)) return false;
        reserved_buffer out;
        if (!out.reserve(size_t{unpacked} + 2)) {
            why = "out of memory";
            return false;
        }
        out.data[0] = data[0];
        out.data[1] = data[1];
        if (unpack_packed(stream.data(), out.data + 2, stream.size()) != 0) {
            why = "packed data is corrupt";
            return false;
        }
        result.streams = 1;
        result.unchecked = 1;
        result.unpacked = out.size;
        return sink(out.data, out.size, why);
    }
    size_t offset = 0;
    while (offset < size) {
        stream_info s;
        if (!read_stream(data, size, offset, s, why)) {
            if (result.streams == 0) return false;
            result.warning = garbage_warning(offset, size);
            return true;
        }
        if (s.truncated) {
            why = "packed data is corrupt";  // its stored length runs past the end
            return false;
        }
        if (s.check_missing && !ignore_check) {
            why = "packed data is damaged: check value missing";
            return false;
        }
        if (s.unknown_kind && !ignore_check) {
            why = "packed data is damaged: unknown kind of check value";
            return false;
        }
        reserved_buffer out;
        if (!out.reserve(s.fields.size)) {
            why = "out of memory";
            return false;
        }
        const uint8_t* p = data + offset;
        size_t next = size;
        bool ok;
        if (s.place != check_place::none && !s.check_missing) {
            ok = unpack_packed(p, out.data, s.fields.body_at + s.body_length) == 0;
            next = offset + s.length;
        } else {
            // No stored length: the stream ends at the first following header before which
            // it decodes, or at the end.
            ok = false;
            for (size_t at : next_headers(data, size, offset + s.fields.body_at)) {
                if (unpack_packed(p, out.data, at - offset) == 0) {
                    ok = true;
                    next = at;
                    break;
                }
            }
            if (!ok) ok = unpack_packed(p, out.data, size - offset) == 0;
        }
        if (!ok) {
            why = "packed data is corrupt";
            return false;
        }
        if (s.place == check_place::none) {
            ++result.unchecked;
        } else if (!ignore_check && !s.check_missing && check_crc32(out.data, out.size) != s.crc) {
            why = "packed data is damaged: check value mismatch";
            return false;
        }
        ++result.streams;
        result.unpacked += out.size;
        if (!sink(out.data, out.size, why)) return false;
        offset = next;
    }
    return true;
}

bool list_streams(const uint8_t* data, size_t size, std::vector<listed_stream>& out,
                  std::string& why, std::string& warning) {
    out.clear();
    if (v01_format::is_short_packed(data, size)) {
        std::vector<uint8_t> stream;
        uint32_t unpacked = 0;
        if (!short_form_stream(data, size, stream, unpacked, why)) return false;
        listed_stream l;
        if (!read_stream(stream.data(), stream.size(), 0, l.info, why)) return false;
        l.app_short = true;
        l.packed = size;
        l.properties = property_block(stream.data() + l.info.fields.body_at,
                                      stream.size() - l.info.fields.body_at);
        if (!l.properties.empty()) l.variant = l.properties[0] & 15;
        out.push_back(l);
        return true;
    }
    size_t offset = 0;
    while (offset < size) {
        listed_stream l;
        if (!read_stream(data, size, offset, l.info, why)) {
            if (out.empty()) return false;
            warning = garbage_warning(offset, size);
            return true;
        }
        size_t next = size;
        if (l.info.length != 0 && !l.info.check_missing && !l.info.truncated) {
            next = offset + l.info.length;
        } else {
            std::vector<size_t> at = next_headers(data, size, offset + l.info.fields.body_at);
            if (!at.empty()) next = at.front();
        }
        if (next > size) next = size;
        l.packed = next - offset;
        if (l.info.fields.method == method_rc89) {
            const size_t body = offset + l.info.fields.body_at;
            l.properties = property_block(data + body, size - body);
            if (!l.properties.empty()) l.variant = l.properties[0] & 15;
        }
        out.push_back(l);
        offset = next;
    }
    return true;
}
