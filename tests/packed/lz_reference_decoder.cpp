/*
 * Decodes two LZ body layouts, each loop alternating a literal run with a batch of matches. Both
 * loops take bytes from one reader and append through one writer, whose output is also the window
 * that matches copy from. Reading past the input sets a flag that stays set, and the loops test it
 * before they use decoded counts. Decoding ends once the output is full, whatever input is left.
 */
#include "lz_reference_decoder.h"

namespace packed_test {

namespace {

struct reader {
    const std::vector<uint8_t>& in;
    size_t pos = 0;
    bool failed = false;

    uint32_t byte() {
        if (pos == in.size()) {
            failed = true;
            return 1;  // a stop flag, so that loops end
        }
        return in[pos++];
    }

    // Plain varint whose first byte is `b`, gathered in a 32-bit register.
    uint32_t plain_from(uint32_t b) {
        // A continuing byte has flag 0, so the shift by 7 leaves bit 7 clear for the next byte:
        // 0x02, 0x01 gives 0x101, then 128.
        uint32_t reg = b;
        while (!(b & 1) && !failed) {
            b = byte();
            reg = (reg << 7) | b;
        }
        return reg >> 1;
    }
    uint32_t plain() { return plain_from(byte()); }

    uint32_t offset_form() {
        uint32_t b = byte(), reg = b, add = 0;
        while (!(b & 1) && !failed) {
            b = byte();
            reg = (reg << 7) | b;
            // Longer forms start where shorter ones end: one byte reaches 127, and 0x00, 0x01
            // gives 0 + 128.
            add = (add + 1) * 128;
        }
        return (reg >> 1) + add;
    }
};

struct writer {
    std::vector<uint8_t>& out;
    uint32_t size;

    bool full() const { return out.size() == size; }

    // A match of `len` bytes from `dist` back, cut to the room left; false for a bad distance.
    bool match(uint64_t dist, uint64_t len) {
        if (dist < 1 || dist > out.size()) return false;
        // Copying byte by byte lets a match overlap its own output: distance 1 repeats the last
        // byte.
        for (uint64_t i = 0; i < len && !full(); ++i) out.push_back(out[out.size() - dist]);
        return true;
    }

    // A literal run; false when it would pass the end of the output or of the input.
    bool literals(reader& r, uint64_t n) {
        if (n > size - out.size() || n > r.in.size() - r.pos) return false;
        for (uint64_t i = 0; i < n; ++i) out.push_back(r.in[r.pos++]);
        return true;
    }
};

int decode83(reader& r, writer& w) {
    for (;;) {
        uint32_t tag = r.byte();
        uint64_t literals = tag & 15, matches = tag >> 4;
        if (literals == 0) literals = r.plain();
        if (matches == 0) matches = r.plain();
        if (r.failed || !w.literals(r, literals)) return -1;
        // The last group may count matches that are never read, since full output ends decoding
        // here.
        if (w.full()) return 0;
        for (uint64_t k = 0; k < matches; ++k) {
            uint32_t m = r.byte();
            // The low 4 bits are the first byte of the distance varint: 0x31 gives distance 1,
            // length 4.
            uint64_t dist = uint64_t{r.plain_from(m & 15)} + 1, len = (m >> 4) + 1;
            if (len == 1) len = uint64_t{r.plain()} + 1;
            if (r.failed || !w.match(dist, len)) return -1;
            if (w.full()) return 0;
        }
    }
}

int decode85(reader& r, writer& w) {
    uint32_t bits = 0, left = 0;
    auto bit = [&]() -> uint32_t {
        if (left == 0) {
            bits = r.byte();
            left = 8;
        }
        uint32_t b = bits & 1;
        bits >>= 1;
        --left;
        return b;
    };
    auto run_count = [&]() -> uint64_t {
        // Up to 15 zeros and a one give 1 to 16; sixteen zeros lead to a varint counted from 17.
        for (uint64_t zeros = 0; zeros < 16 && !r.failed; ++zeros) {
            if (bit()) return zeros + 1;
        }
        return uint64_t{r.plain()} + 17;
    };
    uint32_t rep[4] = {1, 2, 3, 4};
    for (;;) {
        uint64_t literals = run_count();
        if (r.failed || !w.literals(r, literals)) return -1;
        if (w.full()) return 0;
        uint64_t matches = run_count();
        if (r.failed) return -1;
        for (uint64_t k = 0; k < matches; ++k) {
            uint32_t tag = r.byte();
            uint64_t code = (tag >> 1) & 7;
            // With all tag bits 0 and a varint of 0 the code is 8, which means distance 3.
            if (!(tag & 1)) code += 8 * (uint64_t{r.offset_form()} + 1);
            uint32_t delta = code == 4 || code == 5 ? r.offset_form() : 0;
            uint64_t len = (tag >> 4) + 1;
            if (len == 1) len = uint64_t{r.offset_form()} + 17;
            if (r.failed) return -1;
            // Held in 64 bits so that a distance too large for 32 fails in match() instead of
            // wrapping.
            uint64_t dist;
            if (code < 4) {
                dist = rep[code];
                // Moves the used distance to the front: code 2 turns {1, 2, 3, 4} into {3, 1, 2,
                // 4}.
                for (uint64_t i = code; i > 0; --i) rep[i] = rep[i - 1];
            } else {
                dist = code == 4   ? uint32_t(rep[0] + delta + 1)
                       : code == 5 ? uint32_t(rep[0] - delta - 1)
                                   : code - 5;
                for (int i = 3; i > 0; --i) rep[i] = rep[i - 1];
            }
            rep[0] = static_cast<uint32_t>(dist);
            if (!w.match(dist, len)) return -1;
            if (w.full()) return 0;
        }
    }
}

}  // namespace

int reference_lz_decode(uint8_t method, const std::vector<uint8_t>& body, uint32_t size,
                        std::vector<uint8_t>& out) {
    // `body` must not be the same vector as `out`, or this would empty the input.
    out.clear();
    reader r{body};
    writer w{out, size};
    return method == 0x83 ? decode83(r, w) : decode85(r, w);
}

}  // namespace packed_test
