#include "pack/encoder/match_finder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace {

constexpr uint32_t hash3_bits = 16;
constexpr uint32_t prefetch_ahead = 8;
constexpr size_t huge_page = 2u << 20;

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint32_t hash3(const uint8_t* p) {
    return ((p[0] | p[1] << 8 | p[2] << 16) * 506832829u) >> (32 - hash3_bits);
}

inline uint32_t hash4(const uint8_t* p, uint32_t bits) {
    return (load32(p) * 2654435761u) >> (32 - bits);
}

// One position: updates every table and, when `report` is set, writes the matches to `out`.
// Returns the number of matches written.
template <bool report>
uint32_t step(match_finder& mf, lz_match* out) {
    const uint32_t pos = mf.pos++;
    const uint32_t avail = mf.size - pos;
    if (avail < 2) return 0;
    const uint8_t* cur = mf.data + pos;
    const uint32_t limit = std::min(mf.cfg.max_len, avail);
    const uint32_t window = mf.cfg.window;
    uint32_t n = 0;
    uint32_t best = 1;

    // The 2-byte table is indexed by the bytes themselves, so its candidate always matches two.
    uint32_t& slot2 = mf.head2[cur[0] | cur[1] << 8];
    const uint32_t cand2 = slot2;
    slot2 = pos + 1;
    if (report && cand2 != 0 && pos + 1 - cand2 <= window) {
        uint32_t dist = pos + 1 - cand2;
        best = 2 + match_length(cur + 2, cur + 2 - dist, limit - 2);
        out[n++] = {best, dist};
    }
    if (avail < 3) return n;

    uint32_t& slot3 = mf.head3[hash3(cur)];
    const uint32_t cand3 = slot3;
    slot3 = pos + 1;
    if (report && cand3 != 0 && cand3 != cand2 && pos + 1 - cand3 <= window) {
        uint32_t dist = pos + 1 - cand3;
        uint32_t len = match_length(cur, cur - dist, limit);
        if (len >= 3 && len > best) {
            best = len;
            out[n++] = {len, dist};
        }
    }
    if (avail < 4) return n;

    // The 4-byte table is far larger than the cache: its slot for a position a few ahead is
    // fetched now, while this one is searched.
    if (avail >= prefetch_ahead + 4)
        __builtin_prefetch(&mf.head4[hash4(cur + prefetch_ahead, mf.hash_bits)]);
    uint32_t& root = mf.head4[hash4(cur, mf.hash_bits)];
    uint32_t cand = root;
    root = pos + 1;
    uint32_t depth = mf.cfg.depth;

    if (mf.cfg.kind == match_finder_kind::hash_chain) {
        mf.links[pos & mf.cyclic_mask] = cand;
        if (!report) return 0;
        while (cand != 0 && depth-- != 0 && best < limit) {
            const uint32_t dist = pos + 1 - cand;
            if (dist > window) break;
            const uint8_t* m = cur - dist;
            // Testing the byte that would make the match longer rejects most candidates at once.
            if (m[best] == cur[best]) {
                uint32_t len = match_length(cur, m, limit);
                if (len > best) {
                    best = len;
                    out[n++] = {len, dist};
                }
            }
            cand = mf.links[(cand - 1) & mf.cyclic_mask];
        }
        return n;
    }

    // Binary tree of the earlier positions with this hash, ordered by the bytes that follow them,
    // re-rooted at the current position. len0 and len1 are the lengths known to match on the left
    // and right edges, so every comparison starts at the smaller one.
    uint32_t* left = &mf.links[2 * (pos & mf.cyclic_mask)];
    uint32_t* right = left + 1;
    uint32_t len_left = 0, len_right = 0;
    for (;;) {
        if (cand == 0 || depth-- == 0 || pos + 1 - cand > window) {
            *left = *right = 0;
            break;
        }
        const uint32_t dist = pos + 1 - cand;
        const uint8_t* m = cur - dist;
        uint32_t* pair = &mf.links[2 * ((cand - 1) & mf.cyclic_mask)];
        uint32_t len = std::min(len_left, len_right);
        if (m[len] == cur[len]) {
            len += 1 + match_length(cur + len + 1, m + len + 1, limit - len - 1);
            if (report && len > best) {
                best = len;
                out[n++] = {len, dist};
            }
            if (len == limit) {
                // Equal as far as we compare: the new node takes the old one's place.
                *left = pair[0];
                *right = pair[1];
                break;
            }
        }
        if (m[len] < cur[len]) {
            *left = cand;
            left = pair + 1;
            cand = *left;
            len_left = len;
        } else {
            *right = cand;
            right = pair;
            cand = *right;
            len_right = len;
        }
    }
    return n;
}

}  // namespace

zero_table::~zero_table() {
    if (slots != nullptr) munmap(slots, count * sizeof(uint32_t));
}

void zero_table::assign(size_t n) {
    if (slots != nullptr) munmap(slots, count * sizeof(uint32_t));
    slots = nullptr;
    count = 0;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = (n * sizeof(uint32_t) + page - 1) / page * page;
    // The finder's look-ups jump all over a large table: 2 MiB pages spare most of the page
    // walks and faults (a tenth of the work of a threaded parse, whose tables are made anew
    // for every segment). Such a table is aligned to them, and the system falls back to small
    // pages when it has no large ones.
    const bool huge = bytes >= huge_page;
    const size_t mapped = huge ? bytes + huge_page : bytes;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<uint8_t*>(p);
    if (huge) {
        const size_t head = (huge_page - reinterpret_cast<uintptr_t>(p) % huge_page) % huge_page;
        if (head != 0) munmap(start, head);
        munmap(start + head + bytes, huge_page - head);
        start += head;
        madvise(start, bytes, MADV_HUGEPAGE);
    }
    slots = reinterpret_cast<uint32_t*>(start);
    count = n;
}

void match_finder_init(match_finder& mf, const uint8_t* data, uint32_t size,
                       const match_finder_config& cfg) {
    match_finder_init_span(mf, data, size, size, cfg);
}

void match_finder_init_span(match_finder& mf, const uint8_t* data, uint32_t size, uint32_t span,
                            const match_finder_config& cfg) {
    mf.data = data;
    mf.size = size;
    mf.pos = 0;
    mf.cfg = cfg;
    span = std::max(span, size);
    if (mf.cfg.window == 0 || mf.cfg.window > span) mf.cfg.window = span;
    mf.cfg.max_len = std::max<uint32_t>(mf.cfg.max_len, 4);
    mf.cfg.depth = std::max<uint32_t>(mf.cfg.depth, 1);
    // A smaller table stays in the cache; larger inputs need more slots for the same depth.
    const uint32_t max_bits = cfg.hash_bits != 0 ? std::clamp<uint32_t>(cfg.hash_bits, 10, 24) : 22;
    mf.hash_bits = 10;
    // At most one slot per eight bytes of the window: the trees or chains behind the slots hold
    // the rest, and the table of a small window stays small (at the default level a larger one
    // packs no smaller).
    const uint64_t most = cfg.window != 0 ? uint64_t{cfg.window} + 1 : uint64_t{1} << 32;
    while (mf.hash_bits < max_bits && (uint32_t{1} << mf.hash_bits) < span &&
           (uint64_t{8} << mf.hash_bits) <= most)
        ++mf.hash_bits;
    // A slot per position within reach (one more so that the slot of a position exactly one
    // window back is still its own), rounded up to a power of two so that a mask finds it.
    const uint64_t reach = std::min<uint64_t>(uint64_t{mf.cfg.window} + 1, span);
    uint64_t slots = 1;
    while (slots < reach) slots <<= 1;
    mf.cyclic_mask = static_cast<uint32_t>(slots - 1);
    mf.head2.assign(1u << 16);
    mf.head3.assign(1u << hash3_bits);
    mf.head4.assign(size_t{1} << mf.hash_bits);
    size_t per_pos = cfg.kind == match_finder_kind::binary_tree ? 2 : 1;
    mf.links.assign(per_pos * slots);
}

uint32_t match_finder_find(match_finder& mf, lz_match* out) {
    if (mf.pos >= mf.size) return 0;
    return step<true>(mf, out);
}

void match_finder_skip(match_finder& mf, uint32_t count) {
    while (count-- != 0 && mf.pos < mf.size) step<false>(mf, nullptr);
}
