/*
 * Finds CALL, JMP and Jcc operands by their opcode bytes alone, without decoding instructions, and
 * converts them in place. Both directions share one scan, which changes operand bytes but not the
 * opcode bytes before them, so decoding meets the same operands that encoding met.
 */
#include "loader/rjc.h"

#include <cstddef>

namespace {

// 0 would be ambiguous with "no displacement at all"; it trades places with 0x80808080.
constexpr uint32_t swap_word = 0x80808080u;

inline uint32_t swap_zero(uint32_t v) {
    return v == 0 || v == swap_word ? v ^ swap_word : v;
}

// a <= v < b, all signed 32-bit.
inline bool in_window(uint32_t v, uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a) <= static_cast<int32_t>(v) &&
           static_cast<int32_t>(v) < static_cast<int32_t>(b);
}

inline uint32_t load32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

rjc_counts rjc(uint8_t* start, uint8_t* end, int32_t lo_in, int32_t base_in, int32_t hi_in,
               uint32_t direction) {
    rjc_counts counts = {0, 0};
    if (end <= start) return counts;
    const uint32_t lo = static_cast<uint32_t>(lo_in), hi = static_cast<uint32_t>(hi_in);
    const uint32_t base = static_cast<uint32_t>(base_in), span = hi - lo;
    const size_t size = static_cast<size_t>(end - start);
    size_t q = 0;
    // An operand is taken only if it does not overlap the one examined before it.
    size_t free_from = 0;
    while (q < size) {
        uint8_t b = start[q];
        size_t o;
        if ((b == 0xE8 || b == 0xE9) && q + 4 < size) {
            o = q + 1;
        } else {
            // Stepping past 0F first lets the byte after it be examined as an opcode of its own
            // when it is not 80..8F.
            ++q;
            if (!(b == 0x0F && q + 4 < size && (start[q] & 0xF0) == 0x80)) continue;
            o = q + 1;
        }
        if (o < free_from) {
            q = o;
            continue;
        }
        const uint32_t w = load32(start + o);
        free_from = o + 4;
        // The address of the next instruction, from which the displacement counts.
        const uint32_t n = base + static_cast<uint32_t>(o) + 4;
        uint32_t v = swap_zero(w);
        // The two branches together map [lo - n, hi) onto itself, so neither result collides with
        // the other. With lo 0, hi 100 and n 10, encoding turns 20 into 30 and 95 into -5;
        // decoding turns them back.
        if (direction != 0) {
            if (in_window(v, lo - n, hi - n))
                v += n;
            else if (in_window(v, hi - n, hi))
                v -= span;
        } else {
            if (in_window(v, lo, hi))
                v -= n;
            else if (in_window(v, lo - n, lo))
                v += span;
        }
        counts.warnings += v == 0;
        v = swap_zero(v);
        // Bytes left unchanged may not be an operand at all, so the scan resumes inside them;
        // free_from still rejects candidates that overlap them.
        if (v == w) {
            q = o;
            continue;
        }
        store32(start + o, v);
        q = o + 4;
        ++counts.rewritten;
    }
    return counts;
}
