/*
 * Compresses data in one greedy pass, then writes the parse in one of two body layouts. While
 * writing, a pointer walks the data again, moved on by literals and matches alike, so that it ends
 * at the tail. Matches with no literals between them share a group, so each group opens with a
 * literal run that is not empty. Empty data gives an empty body.
 */
#include "lz_test_encoder.h"

#include <cstring>

#include "packed_builder.h"

namespace packed_test {

namespace {

struct parsed_match {
    size_t literals;  // literal bytes before the match
    uint32_t dist;
    uint32_t len;
};

// Greedy parse into matches of at least 4 bytes; the tail after the last match is literal.
std::vector<parsed_match> parse(const std::vector<uint8_t>& d, size_t& tail) {
    std::vector<parsed_match> out;
    std::vector<int64_t> head(1 << 16, -1);
    auto hash = [&](size_t i) {
        uint32_t v;
        std::memcpy(&v, &d[i], 4);
        return (v * 2654435761u) >> 16;
    };
    size_t i = 0, lit_start = 0;
    while (i + 4 <= d.size()) {
        uint32_t h = hash(i);
        int64_t cand = head[h];
        head[h] = static_cast<int64_t>(i);
        // Different bytes can share a hash, hence the comparison. A match may run into itself:
        // eight equal bytes parse as 1 literal and a match of distance 1, length 7.
        if (i > 0 && cand >= 0 && std::memcmp(&d[cand], &d[i], 4) == 0) {
            size_t len = 4;
            while (i + len < d.size() && d[cand + len] == d[i + len]) ++len;
            out.push_back(
                {i - lit_start, static_cast<uint32_t>(i - cand), static_cast<uint32_t>(len)});
            // Indexes every third position inside the match; a repeat missed this way costs size,
            // not correctness.
            for (size_t k = i + 1; k < i + len && k + 4 <= d.size(); k += 3) head[hash(k)] = k;
            i += len;
            lit_start = i;
        } else {
            ++i;
        }
    }
    tail = d.size() - lit_start;
    return out;
}

// Bit bytes share the stream with literals and tags, so each is reserved when its first bit is due
// and filled in later. Its place is kept as an index because `out` may reallocate as it grows.
struct writer85 {
    bytes out;
    size_t bit_byte = 0;
    uint32_t bits_left = 0;

    void bit(uint32_t b) {
        if (bits_left == 0) {  // the decoder fetches its next bit byte here
            bit_byte = out.size();
            out.push_back(0);
            bits_left = 8;
        }
        out[bit_byte] |= static_cast<uint8_t>(b << (8 - bits_left));
        --bits_left;
    }
    void run(size_t n) {
        // Needs n >= 1, as n - 1 would wrap at 0. A run of 3 is 0, 0, 1; a run of 20 is sixteen
        // zeros and varint 3.
        size_t zeros = n <= 16 ? n - 1 : 16;
        for (size_t i = 0; i < zeros; ++i) bit(0);
        if (n <= 16)
            bit(1);
        else
            out += plain_varint(static_cast<uint32_t>(n - 17));
    }
};

}  // namespace

std::vector<uint8_t> lz_pack(uint8_t method, const std::vector<uint8_t>& data) {
    size_t tail;
    std::vector<parsed_match> ms = parse(data, tail);
    bytes body;
    const uint8_t* lit = data.data();
    if (method == 0x83) {
        for (size_t g = 0; g < ms.size();) {
            // A group: the literals before match g and every match that follows directly.
            size_t end = g + 1;
            while (end < ms.size() && ms[end].literals == 0) ++end;
            size_t nl = ms[g].literals, nm = end - g;
            body.push_back(
                static_cast<uint8_t>((nl < 16 && nl ? nl : 0) | (nm < 16 ? nm << 4 : 0)));
            if (nl == 0 || nl >= 16) body += plain_varint(static_cast<uint32_t>(nl));
            if (nm >= 16) body += plain_varint(static_cast<uint32_t>(nm));
            body.insert(body.end(), lit, lit + nl);
            lit += nl;
            for (; g < end; ++g) {
                // Drops 7-bit groups until the top part fits the tag's 3 bits: distance 1000 gives
                // 999, so 7 goes in the tag and 103 follows with its stop bit as 0xCF.
                uint32_t dv = ms[g].dist - 1, len = ms[g].len;
                int extra = 0;
                while ((dv >> (7 * extra)) >= 8) ++extra;
                uint8_t tag = static_cast<uint8_t>((dv >> (7 * extra)) << 1 | (extra == 0));
                // Matches have at least 4 bytes, so a zero nibble can only mean that a length
                // varint follows.
                tag |= static_cast<uint8_t>(len <= 16 ? (len - 1) << 4 : 0);
                body.push_back(tag);
                for (int k = extra - 1; k >= 0; --k)
                    body.push_back(static_cast<uint8_t>(((dv >> (7 * k)) & 0x7F) << 1 | (k == 0)));
                if (len > 16) body += plain_varint(len - 1);
                lit += len;
            }
        }
        if (tail) {
            // The 0x10 announces a match that is never written, since the decoder stops when the
            // tail fills the output. A zero nibble would make it read a match count from the bytes
            // that follow.
            body.push_back(static_cast<uint8_t>((tail < 16 ? tail : 0) | 0x10));
            if (tail >= 16) body += plain_varint(static_cast<uint32_t>(tail));
            body.insert(body.end(), lit, lit + tail);
        }
    } else {
        writer85 w;
        // Must start and change exactly as the decoder's list does, or a code would name another
        // distance there.
        uint32_t recent[4] = {1, 2, 3, 4};
        for (size_t g = 0; g < ms.size();) {
            size_t end = g + 1;
            while (end < ms.size() && ms[end].literals == 0) ++end;
            w.run(ms[g].literals);
            w.out.insert(w.out.end(), lit, lit + ms[g].literals);
            lit += ms[g].literals;
            w.run(end - g);
            for (; g < end; ++g) {
                uint32_t dist = ms[g].dist, len = ms[g].len;
                uint64_t code = 0;
                while (code < 4 && recent[code] != dist) ++code;
                if (code < 4) {
                    for (uint64_t k = code; k > 0; --k) recent[k] = recent[k - 1];
                } else {
                    // Codes 4 and 5 are never written here. Distance 1000 gives code 1005: the tag
                    // takes 5 and the varint 1005 / 8 - 1 = 124.
                    code = uint64_t{dist} + 5;
                    recent[3] = recent[2], recent[2] = recent[1], recent[1] = recent[0];
                }
                recent[0] = dist;
                uint8_t tag = static_cast<uint8_t>(len <= 16 ? (len - 1) << 4 : 0);
                if (code < 8) {
                    w.out.push_back(static_cast<uint8_t>(tag | code << 1 | 1));
                } else {
                    w.out.push_back(static_cast<uint8_t>(tag | (code & 7) << 1));
                    w.out += offset_varint(static_cast<uint32_t>(code / 8 - 1));
                }
                if (len > 16) w.out += offset_varint(len - 17);
                lit += len;
            }
        }
        // No match count follows, because the decoder stops once this run fills the output.
        if (tail) {
            w.run(tail);
            w.out.insert(w.out.end(), lit, lit + tail);
        }
        body = w.out;
    }
    return lz_packed(method, static_cast<uint32_t>(data.size()), body, 0x1F);
}

}  // namespace packed_test
