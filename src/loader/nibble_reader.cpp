#include "loader/nibble_reader.h"

#include <emmintrin.h>

#include "platform/process_end.h"

namespace {

inline uint8_t load_byte(const nibble_reader& r) { return r.cursor < r.limit ? *r.cursor : 0; }

// Takes the next nibble, loading more first when none is loaded.
inline uint32_t take(nibble_reader& r) {
    if (r.count <= 0) reader_refill(r);
    uint32_t v = r.ring[r.read_pos];
    consume_nibbles(r, 1);
    return v;
}

// n nibbles as one big-endian number; only the low 32 bits survive.
uint32_t take_be(nibble_reader& r, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 4) | take(r);
    return v;
}

// n nibbles taken as bytes (high nibble first), least significant byte first.
uint32_t take_le(nibble_reader& r, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= take_be(r, 2) << (8 * i);
    return v;
}

uint32_t plain_form(nibble_reader& r, int len) {
    uint32_t v = take_be(r, len);
    return len <= 8 ? v & ((1u << (3 * len)) - 1) : v;
}

uint32_t prefixed_form(nibble_reader& r) {
    do {
        consume_nibbles(r, 1);
        reader_refill(r);
    } while (peek_nibble(r) == 7);
    int len = getlen(r);
    if (len == 1) {
        uint32_t m = take(r);
        reader_refill(r);
        return m == 0 ? 0xFFFFFFFFu : take_be(r, 2 * m);
    }
    if (len == 2) {
        uint32_t code = take_be(r, 2);
        reader_refill(r);
        switch (code) {
            case 0xB8: {
                uint32_t s = getnum(r);
                return getnum(r) << (s & 31);
            }
            case 0xB9: {
                uint32_t k = getnum(r) & 31;
                return (getnum(r) << k) | ((1u << k) - 1);
            }
            case 0xBA: {
                uint32_t k = getnum(r);
                // Only the last 8 nibbles can reach the value; the rest are skipped unread.
                if (k > 8) skip_nibbles(r, k - 8), k = 8;
                return take_be(r, k);
            }
            case 0xBB: fatal_line("error-5");
            case 0xBC: return take_le(r, 2);
            case 0xBD: return take_le(r, 4);
            case 0xBE: {
                uint32_t v = take_le(r, 4);
                take_le(r, 4);
                return v;
            }
            default: fatal_line("error-6");
        }
    }
    if (len <= 7) fatal_line("error-4");
    return plain_form(r, len);
}

uint32_t read_number(nibble_reader& r, bool marker, int& len) {
    len = getlen(r);
    uint8_t first = peek_nibble(r);
    if (marker && first == 6) {
        consume_nibbles(r, 1);
        return 0xFFFFFFFFu;
    }
    if (first == 7) return prefixed_form(r);
    return plain_form(r, len);
}

void skip_item_at(nibble_reader& r, int depth) {
    uint32_t code = getnum(r);
    int32_t count;
    if (code == 0 || code >= 32) return;
    if (code <= 11) {
        getnum(r);
        return;
    }
    count = static_cast<int32_t>(getnum(r));
    if (code <= 15) {
        if (depth >= max_item_depth) fatal_line("skip_item: items nested too deeply");
        // Every item takes at least one nibble, so the loop ends soon after the data does.
        for (int32_t i = 0; i < count && !reader_overrun(r); ++i) skip_item_at(r, depth + 1);
    } else if (code <= 23) {
        if (count > 0) skip_nibbles(r, static_cast<uint32_t>(count));
    } else {
        for (int32_t i = 0; i < count && !reader_overrun(r); ++i) getnum(r);
    }
}

}  // namespace

void reader_init(nibble_reader& r, const uint8_t* source, const uint8_t* limit) {
    r.cursor = source;
    r.limit = limit;
    r.read_pos = 0;
    r.write_pos = 0;
    r.count = 16;
    if (source <= limit && limit - source >= 8) {
        // The usual case, taken on every service call: all 8 bytes lie inside the source.
        // Split them into high and low nibbles and interleave, high first.
        __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source));
        __m128i low_mask = _mm_set1_epi8(15);
        __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_mask);
        __m128i low = _mm_and_si128(bytes, low_mask);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.ring), _mm_unpacklo_epi8(high, low));
        r.cursor = source + 8;
        return;
    }
    for (int k = 0; k < 8; ++k) {
        uint8_t b = load_byte(r);
        r.ring[2 * k] = b >> 4;
        r.ring[2 * k + 1] = b & 15;
        ++r.cursor;
    }
}

void reader_refill(nibble_reader& r) {
    while (r.count <= 14) {
        uint8_t b = load_byte(r);
        r.ring[r.write_pos] = b >> 4;
        r.ring[r.write_pos + 1] = b & 15;
        ++r.cursor;
        r.count += 2;
        r.write_pos = (r.write_pos + 2) & 15;
    }
}

int getlen(nibble_reader& r) {
    reader_refill(r);
    uint8_t a = peek_nibble(r, 0);
    if (a < 8) return 1;
    if (a < 12) return 2;
    if (a < 14) return 3;
    if (a == 14) return 4;
    uint8_t b = peek_nibble(r, 1);
    if (b < 8) return 5;
    if (b < 12) return 6;
    if (b < 14) return 7;
    if (b == 14) return 8;
    uint8_t c = peek_nibble(r, 2);
    if (c < 8) return 16;
    if (c < 12) return 20;
    if (c < 14) return 24;
    if (c == 14) return 32;
    fatal_line("getlen: too long.");
}

uint32_t getnum(nibble_reader& r) {
    int len;
    return read_number(r, false, len);
}
uint32_t getnum_ref(nibble_reader& r) {
    int len;
    return read_number(r, true, len);
}
uint32_t getnum_ref(nibble_reader& r, int& len) { return read_number(r, true, len); }

void skip_item(nibble_reader& r) { skip_item_at(r, 0); }

void skip_nibbles(nibble_reader& r, uint32_t n) {
    if (r.count > 0 && n <= static_cast<uint32_t>(r.count)) {
        consume_nibbles(r, static_cast<int>(n));
        return;
    }
    if (r.count > 0) {
        n -= r.count;
        consume_nibbles(r, r.count);
    }
    // The ring is empty (or already consumed ahead): move the cursor by whole bytes, and leave
    // an odd nibble consumed ahead so that the next refill drops it. The cursor stops one byte
    // past the limit, which is enough to mark the overrun without leaving the address space.
    uintptr_t room = r.cursor <= r.limit ? static_cast<uintptr_t>(r.limit - r.cursor) + 1 : 0;
    uintptr_t bytes = n / 2;
    r.cursor += bytes < room ? bytes : room;
    if (n & 1) consume_nibbles(r, 1);
}
