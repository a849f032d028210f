// Reader over a stream of 4-bit digits, two to a byte, high nibble first, and the self-delimiting
// number codes that application headers and service parameters are written in.
#pragma once
#include <cstdint>

struct nibble_reader {
    uint8_t ring[16];        // loaded nibbles; byte k of a refill lands in slots 2k, 2k+1
    const uint8_t* cursor;   // next source byte to load
    int32_t read_pos;        // slot of the next unread nibble
    int32_t write_pos;       // slot for the high nibble of the next loaded byte (always even)
    int32_t count;           // loaded nibbles not yet consumed; negative: consumed ahead of loading
    const uint8_t* limit;    // bytes at or past here are never read: they load as 0
};

// Loads the 8 bytes at `source` (bytes at or past `limit` load as 0).
void reader_init(nibble_reader& r, const uint8_t* source, const uint8_t* limit);
// Loads whole bytes while 14 or fewer nibbles are loaded.
void reader_refill(nibble_reader& r);
// Length class in nibbles (1..8, 16, 20, 24, 32) of the next number; consumes nothing.
int getlen(nibble_reader& r);
uint32_t getnum(nibble_reader& r);
// Like getnum, but a lone nibble 6 yields the register-reference marker 0xFFFFFFFF.
uint32_t getnum_ref(nibble_reader& r);
// The same, also giving the length class the code had (what getlen said before it was read).
uint32_t getnum_ref(nibble_reader& r, int& len);
// Reads one item of the generic item grammar and discards it.
void skip_item(nibble_reader& r);
// The first source byte none of whose nibbles has been consumed.
inline const uint8_t* reader_bytepos(const nibble_reader& r) { return r.cursor - (r.count >> 1); }
// True once a nibble at or past `limit` has been consumed.
inline bool reader_overrun(const nibble_reader& r) { return reader_bytepos(r) > r.limit; }

// Nibble-level access used by the parameter decoder.
inline uint8_t peek_nibble(const nibble_reader& r, int ahead = 0) {
    return r.ring[(r.read_pos + ahead) & 15];
}
inline void consume_nibbles(nibble_reader& r, int n) {
    r.read_pos = (r.read_pos + n) & 15;
    r.count -= n;
}
// Consumes n nibbles (any count up to 2^32-1) without looking at them, in constant time.
void skip_nibbles(nibble_reader& r, uint32_t n);

// Deepest nesting of skipped item groups that a header may use.
constexpr int max_item_depth = 64;
