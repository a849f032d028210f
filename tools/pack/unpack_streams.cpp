#include "pack/unpack_streams.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "loader/v01_container.h"
#include "pack/encoder/app_pack.h"
#include "packed/method89.h"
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

// The warning for `count` bytes at file offset `offset`.
std::string garbage_warning(uint64_t offset, size_t count) {
    char text[128];
    std::snprintf(text, sizeof text, "%zu bytes at offset %llu are not packed data (ignored)",
                  count, static_cast<unsigned long long>(offset));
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

namespace {

// The streams of `data`, which lies at offset `base` of the file, added to `result`.
bool unpack_memory(const uint8_t* data, size_t size, uint64_t base, bool ignore_check,
                   const unpack_sink& sink, unpack_result& result, std::string& why) {
    if (base == 0 && v01_format::is_short_packed(data, size)) {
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
            result.warning = garbage_warning(base + offset, size - offset);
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
        } else if (!ignore_check && !s.check_missing &&
                   stored_check(s, check_crc32(out.data, out.size)) != s.crc) {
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

}  // namespace

bool unpack_all(const uint8_t* data, size_t size, bool ignore_check, const unpack_sink& sink,
                unpack_result& result, std::string& why) {
    result = unpack_result{};
    return unpack_memory(data, size, 0, ignore_check, sink, result, why);
}

namespace {

// Input read at a time when a stream is decoded in pieces, and output given to the sink at a
// time.
constexpr size_t read_piece = size_t{1} << 20;
constexpr size_t output_piece = size_t{1} << 20;

// Reads exactly n bytes at `offset` of `fd`.
bool read_at(int fd, uint8_t* buf, size_t n, uint64_t offset, std::string& why) {
    while (n != 0) {
        const ssize_t got = pread(fd, buf, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            why = got < 0 ? std::strerror(errno) : "file changed while it was read";
            return false;
        }
        buf += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// Looks for the trailer of the stream whose body starts at `body_at` of a file of `size` bytes,
// reading it a piece at a time. False when there is none (or the file cannot be read).
bool scan_trailer(int fd, uint64_t size, uint64_t body_at, stream_info& s) {
    // Pieces overlap by a trailer less one byte, so that every trailer lies whole in one.
    constexpr size_t overlap = 19;
    std::vector<uint8_t> buf(read_piece + overlap);
    std::string why;
    for (uint64_t at = body_at; at < size; at += read_piece) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
        if (!read_at(fd, buf.data(), n, at, why)) return false;
        if (find_trailer(buf.data(), n, at - body_at, s) != no_trailer) {
            s.check_missing = false;
            return true;
        }
        if (n < buf.size()) break;
    }
    return false;
}

// The stream at `offset` of a file of `size` bytes as its header, its extra field and a trailer
// looked for ahead tell it. False when they do not tell its length (no check, no stream, a short
// packed application) or, with `why` set, when the file cannot be read.
bool stream_at(int fd, uint64_t size, uint64_t offset, stream_info& s, std::string& why) {
    uint8_t head[64];
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof head, size - offset));
    if (!read_at(fd, head, n, offset, why)) return false;
    std::string not_here;
    if ((offset == 0 && v01_format::is_short_packed(head, n)) ||
        !read_stream(head, n, 0, s, not_here))
        return false;
    const packed_fields& f = s.fields;
    s.offset = static_cast<size_t>(offset);
    if (s.place == check_place::extra_field) return s.length <= size - offset;
    if (f.method != method_rc89 || f.short_form || window_exponent(f.param) != 0 ||
        !scan_trailer(fd, size, offset + f.body_at, s))
        return false;
    s.length = f.body_at + s.body_length + s.trailer;
    return true;
}

// Decodes the method 0x89 stream `s` at `offset` of `fd` with its body read in pieces and its
// output given to the sink in pieces. Only the last s.reach bytes of output are kept when the
// trailer records that bound; otherwise the whole output, which its matches may reach.
bool unpack_piecewise(int fd, uint64_t offset, const stream_info& s, bool ignore_check,
                      const unpack_sink& sink, std::string& why,
                      const std::function<void(uint64_t)>& progress) {
    const uint32_t size = s.fields.size;
    const uint32_t reach = s.reach != 0 ? std::min(s.reach, size) : size;
    // The window and as much again behind it (1 MiB at least) before it slides.
    const size_t room =
        std::min<size_t>(size, size_t{reach} + std::max<size_t>(reach, output_piece));
    reserved_buffer out;
    if (!out.reserve(room)) {
        why = "out of memory";
        return false;
    }
    std::vector<uint8_t> in(read_piece + method89_symbol_input);
    uint64_t next = offset + s.fields.body_at;  // file offset of the next byte to read
    const uint64_t body_end = next + s.body_length;
    size_t pos = 0, fill = 0;
    // Keeps the bytes the decoder has not taken and reads what follows them.
    auto refill = [&]() {
        std::memmove(in.data(), in.data() + pos, fill - pos);
        fill -= pos;
        pos = 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size() - fill, body_end - next));
        if (!read_at(fd, in.data() + fill, n, next, why)) return false;
        fill += n;
        next += n;
        return true;
    };
    if (!refill()) return false;
    method89_resumable d;
    struct ender {
        method89_resumable& d;
        ~ender() { method89_resume_end(d); }
    } end_decode{d};
    byte_cursor c{in.data(), in.data() + fill};
    properties p;
    byte_cursor props = c;
    if (!read_properties(props, p)) {
        why = "packed data is corrupt";
        return false;
    }
    if (!method89_resume_begin(d, c, size, reach)) {
        why = "out of memory";
        return false;
    }
    pos = static_cast<size_t>(c.pos - in.data());
    uint8_t* op = out.data;
    uint8_t* given = op;  // output up to here has gone to the sink
    uint32_t crc = 0;
    for (;;) {
        const bool final = next == body_end;
        c = byte_cursor{in.data() + pos, in.data() + fill};
        uint8_t* const end = op + std::min<size_t>(output_piece, out.size - (op - out.data));
        const resume_result r = method89_resume(d, c, final, out.data, op, end);
        pos = static_cast<size_t>(c.pos - in.data());
        if (r == resume_result::damaged) {
            why = "packed data is corrupt";
            return false;
        }
        if (progress) progress(next - (fill - pos));
        if (op != given) {
            crc = check_crc32(given, static_cast<size_t>(op - given), crc);
            if (!sink(given, static_cast<size_t>(op - given), why)) return false;
            given = op;
        }
        if (r == resume_result::finished) break;
        if (r == resume_result::need_input) {
            if (final || !refill()) {
                if (why.empty()) why = "packed data is corrupt";
                return false;
            }
        } else if (op == out.data + out.size) {
            // Full: the window moves to the front.
            std::memmove(out.data, op - reach, reach);
            op = given = out.data + reach;
        }
    }
    if (!ignore_check && stored_check(s, crc) != s.crc) {
        why = "packed data is damaged: check value mismatch";
        return false;
    }
    return true;
}

}  // namespace

bool unpack_file(int fd, uint64_t size, bool ignore_check, const unpack_sink& sink,
                 unpack_result& result, std::string& why,
                 const std::function<void(uint64_t)>& progress) {
    result = unpack_result{};
    uint64_t offset = 0;
    while (offset < size) {
        stream_info s;
        why.clear();
        if (!stream_at(fd, size, offset, s, why)) {
            if (!why.empty()) return false;
            // Anything else, with the rest of the file.
            std::vector<uint8_t> rest(static_cast<size_t>(size - offset));
            if (!read_at(fd, rest.data(), rest.size(), offset, why)) return false;
            return unpack_memory(rest.data(), rest.size(), offset, ignore_check, sink, result, why);
        }
        if (s.place == check_place::trailer) {
            if (!unpack_piecewise(fd, offset, s, ignore_check, sink, why, progress)) return false;
            ++result.streams;
            result.unpacked += s.fields.size;
        } else {
            // At most 8 MiB and a little: read whole.
            std::vector<uint8_t> data(s.length);
            if (!read_at(fd, data.data(), data.size(), offset, why) ||
                !unpack_memory(data.data(), data.size(), offset, ignore_check, sink, result, why))
                return false;
        }
        offset += s.length;
        if (progress) progress(offset);
    }
    return true;
}

namespace {

// The streams of `data`, which lies at offset `base` of the file, added to `out`.
bool list_memory(const uint8_t* data, size_t size, uint64_t base, std::vector<listed_stream>& out,
                 std::string& why, std::string& warning) {
    if (base == 0 && v01_format::is_short_packed(data, size)) {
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
            warning = garbage_warning(base + offset, size - offset);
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

}  // namespace

bool list_streams(const uint8_t* data, size_t size, std::vector<listed_stream>& out,
                  std::string& why, std::string& warning) {
    out.clear();
    return list_memory(data, size, 0, out, why, warning);
}

bool list_file(int fd, uint64_t size, std::vector<listed_stream>& out, std::string& why,
               std::string& warning) {
    out.clear();
    uint64_t offset = 0;
    while (offset < size) {
        listed_stream l;
        why.clear();
        if (!stream_at(fd, size, offset, l.info, why)) {
            if (!why.empty()) return false;
            std::vector<uint8_t> rest(static_cast<size_t>(size - offset));
            if (!read_at(fd, rest.data(), rest.size(), offset, why)) return false;
            return list_memory(rest.data(), rest.size(), offset, out, why, warning);
        }
        const packed_fields& f = l.info.fields;
        l.packed = l.info.length;
        if (f.method == method_rc89) {
            uint8_t props[3];
            const size_t k = std::min<size_t>(sizeof props, l.info.length - f.body_at);
            if (!read_at(fd, props, k, offset + f.body_at, why)) return false;
            l.properties = property_block(props, k);
            if (!l.properties.empty()) l.variant = l.properties[0] & 15;
        }
        out.push_back(l);
        offset += l.info.length;
    }
    return true;
}
