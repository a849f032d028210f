#include "api/print_text.h"

#include <emmintrin.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "api/services.h"
#include "platform/process_end.h"
#include "state/host_state.h"

namespace {

// Character translation of a 7-bit value: 16 to 25 become '0' to '9', 26 to 31 'A' to 'F'.
constexpr std::array<uint8_t, 128> translated = [] {
    std::array<uint8_t, 128> t{};
    for (int v = 0; v < 128; ++v)
        t[v] = static_cast<uint8_t>(v + (v < 16 || v > 31 ? 0 : v < 26 ? 32 : 39));
    return t;
}();

// A terminator no byte matches: bytes of 0x80 and up end a plain run anyway.
constexpr uint8_t no_terminator_byte = 0x80;

// Characters on their way to standard output: single characters and translated runs gather in
// a buffer, untranslated runs go out straight from the application's memory.
struct text_output {
    alignas(16) uint8_t buf[8192];
    size_t used = 0;

    void flush() {
        if (used != 0) fwrite_unlocked(buf, 1, used, stdout);
        used = 0;
    }
    void put(uint8_t c) {
        if (used == sizeof buf) flush();
        buf[used++] = c;
    }
    void direct(const uint8_t* p, size_t n) {
        flush();
        fwrite_unlocked(p, 1, n, stdout);
    }
    // Room for 16 more bytes at buf + used.
    uint8_t* room16() {
        if (used + 16 > sizeof buf) flush();
        return buf + used;
    }
};

inline __m128i load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Bytes of 16 to 31.
inline __m128i digit_bytes(__m128i v) {
    return _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xF0))),
                          _mm_set1_epi8(0x10));
}
// Bytes that end a plain run: bit 7 set, or the terminator.
inline __m128i stop_bytes(__m128i v, __m128i term) {
    return _mm_or_si128(v, _mm_cmpeq_epi8(v, term));
}
// The translation of 16 bytes below 0x80: 16 to 25 gain 32, 26 to 31 gain 39.
inline __m128i translate16(__m128i v) {
    __m128i digit = digit_bytes(v);
    __m128i letter = _mm_and_si128(digit, _mm_cmpgt_epi8(v, _mm_set1_epi8(25)));
    __m128i add = _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(32)),
                               _mm_and_si128(letter, _mm_set1_epi8(7)));
    return _mm_add_epi8(v, add);
}

// Writes the leading run of the `n` bytes at `p` that are below 0x80 and not the terminator,
// translated, and returns its length. While no packed character is in use and the collected
// eighth bits are all 0, these bytes are exactly what character mode delivers.
size_t write_plain_run(text_output& out, const uint8_t* p, size_t n, uint8_t term_byte) {
    const __m128i term = _mm_set1_epi8(static_cast<char>(term_byte));
    size_t i = 0, direct = 0;  // bytes [direct, i) need no translation and are not yet written
    auto write_direct = [&] {
        if (i > direct) out.direct(p + direct, i - direct);
    };
    for (;;) {
        // Long stretches without anything to translate or stop at.
        while (i + 64 <= n) {
            __m128i a = load16(p + i), b = load16(p + i + 16);
            __m128i c = load16(p + i + 32), d = load16(p + i + 48);
            __m128i any =
                _mm_or_si128(_mm_or_si128(_mm_or_si128(stop_bytes(a, term), digit_bytes(a)),
                                          _mm_or_si128(stop_bytes(b, term), digit_bytes(b))),
                             _mm_or_si128(_mm_or_si128(stop_bytes(c, term), digit_bytes(c)),
                                          _mm_or_si128(stop_bytes(d, term), digit_bytes(d))));
            if (_mm_movemask_epi8(any) != 0) break;
            i += 64;
        }
        if (i == n) break;
        // One block of up to 16 bytes; the last one is copied so that nothing past n is read.
        alignas(16) uint8_t tail[16] = {};
        size_t len = n - i < 16 ? n - i : 16;
        const uint8_t* block = p + i;
        if (len < 16) block = static_cast<const uint8_t*>(std::memcpy(tail, p + i, len));
        __m128i v = load16(block);
        unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(stop_bytes(v, term))) | 1u << len;
        size_t take = static_cast<size_t>(__builtin_ctz(stop));
        unsigned digits =
            static_cast<unsigned>(_mm_movemask_epi8(digit_bytes(v))) & ((1u << take) - 1);
        if (digits == 0) {
            i += take;
        } else {
            write_direct();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.room16()), translate16(v));
            out.used += take;
            i += take;
            direct = i;
        }
        if (take < len) break;
    }
    write_direct();
    return i;
}

// The character formed by the eighth bits of 7 bytes, the first byte's in bit 6.
inline uint8_t packed_bits(const uint8_t* p) {
    unsigned x = 0;
    for (int k = 0; k < 7; ++k) x = x * 2 + (p[k] >> 7);
    return static_cast<uint8_t>(x);
}

// Characters of the byte sequence being read, as getnum_api in character mode delivers them, at
// most `wanted` of them; each is written to standard output. Stops where the character path
// must go on: the counted sequence or the bytes of its region ran out, or the terminator was
// met (`ended`; it is consumed and the sequence ends). Returns the number of characters
// delivered.
uint64_t print_bytes(api_reader& r, uint64_t wanted, bool& ended) {
    const uint8_t* p = take_raw_bytes(r, 0);
    const uint8_t* start = p;
    size_t avail = p < r.nr.limit ? static_cast<size_t>(r.nr.limit - p) : 0;
    const bool terminated = r.terminated;
    const uint32_t term = static_cast<uint32_t>(r.remaining);
    const uint8_t term_byte =
        terminated && term < 0x80 ? static_cast<uint8_t>(term) : no_terminator_byte;
    if (!terminated && wanted > term) wanted = term;  // a counted sequence's values left

    text_output out;
    uint8_t bits = high_bits, mode = char_mode;
    int last = -1;
    uint64_t done = 0;
    ended = false;
    while (done < wanted) {
        uint64_t left = wanted - done;
        if (!(mode & 2) && (bits & (bits - 1)) == 0) {
            // No packed character is in use and the collected bits are all 0 (only the marker
            // is set): bytes below 0x80 print translated and move the marker.
            size_t k = write_plain_run(out, p, left < avail ? left : avail, term_byte);
            if (k != 0) {
                unsigned collected = static_cast<unsigned>(__builtin_ctz(bits)) % 7;
                bits = static_cast<uint8_t>(1u << ((collected + k - 1) % 7 + 1));
                last = translated[p[k - 1]];
                p += k;
                avail -= k;
                done += k;
                continue;
            }
        } else if ((mode & 2) && bits == 1) {
            // Packed characters in use, at the start of a group: 7 bytes and the character
            // their eighth bits form, while none of the 8 is the terminator.
            while (left >= 8 && avail >= 7) {
                uint8_t x = packed_bits(p);
                if (terminated &&
                    (x == term || (term < 256 && std::memchr(p, static_cast<int>(term), 7))))
                    break;
                uint8_t* o = out.room16();
                for (int k = 0; k < 7; ++k) o[k] = translated[p[k] & 0x7f];
                o[7] = translated[x];
                out.used += 8;
                last = o[7];
                p += 7;
                avail -= 7;
                done += 8;
                left -= 8;
            }
        }
        // One character as getnum_api steps A to D give it. The character path reads (or fails
        // on) a byte that is not there.
        if (done == wanted || avail == 0) break;
        bool packed = false;
        uint32_t v = 0;
        if (bits & 0x80) {
            v = bits & 0x7f;
            bits = 1;
            if (v != 0) mode |= 2;
            packed = mode & 2;
        }
        if (!packed) {
            v = *p++;
            --avail;
        }
        if (terminated && v == term) {
            ended = true;
            break;
        }
        if (!packed) bits = static_cast<uint8_t>(bits * 2 + ((v >> 7) & 1));
        last = translated[v & 0x7f];
        out.put(static_cast<uint8_t>(last));
        ++done;
    }
    out.flush();
    high_bits = bits;
    char_mode = mode;
    if (last >= 0) last_char = static_cast<uint8_t>(last);
    take_raw_bytes(r, static_cast<uint32_t>(p - start));
    if (!terminated) r.remaining = static_cast<int32_t>(term - static_cast<uint32_t>(done));
    if (ended || (!terminated && r.remaining == 0)) end_sequence(r);
    return done;
}

void print_character(int32_t c) {
    last_char = static_cast<uint8_t>(c);
    putchar_unlocked(c & 0xFF);
}

}  // namespace

void print_service(api_reader& r, bool bulk) {
    if (r.elem_mode == mode_numbers && !take_nibble(r, 4)) unget_nibble(r, 0);
    if (getnum_api(r, 0) != 0) fatal_line("c_api: func5: error");
    imply_sequence(r);
    int32_t n = getnum_api(r, 1);
    char_mode_on();
    bool ended = false;
    if (n < 0) {
        // Up to the terminator, or any negative value.
        if (bulk && r.elem_mode == mode_bytes && r.terminated) print_bytes(r, UINT64_MAX, ended);
        if (!ended)
            for (int32_t c; (c = getnum_api(r, 9)) >= 0;) print_character(c);
    } else {
        uint64_t left = static_cast<uint32_t>(n);
        if (bulk && r.elem_mode == mode_bytes && !r.terminated) left -= print_bytes(r, left, ended);
        for (; left > 0; --left) print_character(getnum_api(r, 0));
    }
    char_mode_off();
    std::fflush(stdout);
}

void func5(api_reader& r) {
    print_service(r, true);
}
