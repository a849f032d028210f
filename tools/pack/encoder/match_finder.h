// Match finder over a whole input held in memory: at each position, in order, it reports the
// earlier occurrences of the bytes that follow, one candidate per length (the nearest it met),
// lengths strictly increasing. Short matches of 2 and 3 bytes come from direct hash tables; longer
// ones from hash chains (fast) or binary trees (thorough, for optimal parsing).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct lz_match {
    uint32_t len;
    uint32_t dist;  // 1 = the previous byte
};

enum class match_finder_kind { hash_chain, binary_tree };

struct match_finder_config {
    match_finder_kind kind = match_finder_kind::binary_tree;
    uint32_t window = 0;     // largest distance reported; 0: the whole input
    uint32_t max_len = 273;  // longest length reported (at least 4)
    uint32_t depth = 32;     // candidates examined per position in the chain or tree
    uint32_t hash_bits = 0;  // size of the 4-byte hash table, 10 to 24; 0: by the input size
};

// A table of 32-bit slots that starts out zero without writing its memory: the system hands
// out zero pages as they are first touched, so slots the finder never uses (most of the hash
// table on long runs of one byte) cost no memory. Tables of 2 MiB and more use the system's
// large pages where it has them.
struct zero_table {
    uint32_t* slots = nullptr;
    size_t count = 0;

    zero_table() = default;
    zero_table(const zero_table&) = delete;
    zero_table& operator=(const zero_table&) = delete;
    ~zero_table();
    // Replaces the contents with `n` zero slots; throws std::bad_alloc when there is no room.
    void assign(size_t n);
    uint32_t& operator[](size_t i) { return slots[i]; }
};

struct match_finder {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t pos = 0;  // next position to search or skip
    match_finder_config cfg;
    uint32_t hash_bits = 0;
    uint32_t cyclic_mask = 0;  // position to its slot in `links`, one (chain) or two (tree) each
    // Tables hold position + 1; 0 marks an empty slot.
    zero_table head2;  // last position per 2-byte value
    zero_table head3;  // last position per hash of 3 bytes
    zero_table head4;  // chain or tree root per hash of 4 bytes
    zero_table links;  // chain: previous position; tree: left and right children
};

// Prepares `mf` for `size` bytes at `data` (at most 2^31 - 1), starting at position 0.
// `data` must stay valid while the finder is used.
void match_finder_init(match_finder& mf, const uint8_t* data, uint32_t size,
                       const match_finder_config& cfg);

// The same for input that arrives in pieces: the tables are sized for `span` bytes, the whole
// input as far as it is known, while only `size` bytes are there yet. The caller moves
// mf.data and raises mf.size as more arrives; positions keep their numbers, so mf.data is
// indexed by the position in the whole input and must hold the window behind mf.pos.
void match_finder_init_span(match_finder& mf, const uint8_t* data, uint32_t size, uint32_t span,
                            const match_finder_config& cfg);

// Largest number of matches match_finder_find can report for this configuration.
inline uint32_t match_finder_max_matches(const match_finder& mf) {
    return mf.cfg.max_len;
}

// Reports the matches at mf.pos into `out` (room for match_finder_max_matches entries), shortest
// first, records the position and advances to the next. Lengths are at least 2 and at most
// min(max_len, bytes left); distances at most the window. Returns the number of matches.
uint32_t match_finder_find(match_finder& mf, lz_match* out);

// Records `count` positions from mf.pos on without reporting their matches.
void match_finder_skip(match_finder& mf, uint32_t count);

// Length of the common run of bytes at `a` and `b`, at most `limit`.
// Compares eight bytes at a time; the first differing byte is the lowest set byte of the xor on
// this little-endian machine.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + static_cast<uint32_t>(std::countr_zero(x ^ y) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}
