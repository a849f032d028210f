// Output copies shared by the LZ decoders: literal runs from the input and matches from
// earlier output.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "packed/varint.h"

// Wide copies may run this far past the end of the bytes they were asked for; they are used
// only while that much room is left, and the extra bytes are overwritten later.
constexpr size_t copy_slack = 16;

// Copies chunks of `Chunk` bytes from src to op until op reaches stop (at least one chunk),
// writing up to Chunk - 1 bytes past it. When src is behind op, a chunk may read what the
// chunks before it wrote: it comes after them, and is no longer than the distance.
template <size_t Chunk>
PACKED_HOT void copy_chunks(uint8_t* op, const uint8_t* src, const uint8_t* stop) {
    do {
        std::memcpy(op, src, Chunk);
        op += Chunk;
        src += Chunk;
    } while (op < stop);
}

// Copies n bytes from src to op (no overlap). `room` is what the output has left at op,
// `avail` what the input has left at src; both are at least n.
PACKED_HOT uint8_t* copy_literals(uint8_t* op, const uint8_t* src, size_t n, size_t room,
                                  size_t avail) {
    if (n + copy_slack <= room && n + copy_slack <= avail) {
        copy_chunks<16>(op, src, op + n);
        return op + n;
    }
    std::memcpy(op, src, n);
    return op + n;
}

// Copies n bytes from dist bytes back, with the result of a forward byte-at-a-time copy:
// a distance below n repeats the last dist bytes. dist is 1 .. bytes written, n <= room.
PACKED_HOT uint8_t* copy_match(uint8_t* op, size_t dist, size_t n, size_t room) {
    const uint8_t* src = op - dist;
    uint8_t* stop = op + n;
    if (n + copy_slack <= room) {
        if (dist >= 16) {
            copy_chunks<16>(op, src, stop);
            return stop;
        }
        if (dist >= 8) {
            copy_chunks<8>(op, src, stop);
            return stop;
        }
    }
    if (dist == 1) {
        std::memset(op, *src, n);
        return stop;
    }
    if (dist >= n) {
        std::memcpy(op, src, n);
        return stop;
    }
    while (op < stop) *op++ = *src++;
    return stop;
}

// Output room beyond the match that copy_match_wide<2> needs: whole 16-byte chunks, at least
// two of them.
constexpr size_t wide_match_room = 2 * copy_slack;

// The rest of a long wide match, out of line: inlined into a decoder's loop, the chunk loop
// kept the output pointer on the stack, a store and a load on every chunk.
[[gnu::noinline]] inline void copy_match_rest(uint8_t* op, const uint8_t* src,
                                              const uint8_t* stop) {
    copy_chunks<16>(op, src, stop);
}

// Copies a match of n bytes at distance dist (1 .. bytes written) where the output has
// max(n + 16, 16 * Chunks) bytes of room. From 16 back or further, the first Chunks chunks of
// 16 bytes go without a branch on the length, and the rest of a longer match out of line.
// Each decoder picks Chunks for the lengths its matches mostly have.
template <size_t Chunks>
PACKED_HOT uint8_t* copy_match_wide(uint8_t* op, size_t dist, size_t n) {
    static_assert(Chunks >= 1);
    if (dist < 16) [[unlikely]]
        return copy_match(op, dist, n, n + copy_slack);
    const uint8_t* src = op - dist;
    // A chunk may read what the chunks before it wrote (dist < 16 * Chunks): it comes after
    // them.
#pragma GCC unroll 8
    for (size_t i = 0; i < Chunks; ++i) std::memcpy(op + 16 * i, src + 16 * i, 16);
    if (n > 16 * Chunks) [[unlikely]]
        copy_match_rest(op + 16 * Chunks, src + 16 * Chunks, op + n);
    return op + n;
}

// The steps every decoder of the family builds its output from. put_literals and put_match
// test the bounds of the output and of the input for each step. The short forms rely on a room
// test the caller made once for several steps (has_short_literals_room, method 0x83's fast
// group, method 0x85's short matches); they assert it in the Debug build. The decoders themselves
// test only that a tag, count or varint byte is there before they read it.

// A literal run of n bytes taken from the input. False (nothing written) when the run would
// pass the end of the output or of the input.
PACKED_HOT bool put_literals(byte_cursor& in, uint8_t*& op, uint8_t* end, uint64_t n) {
    size_t room = static_cast<size_t>(end - op), avail = in.left();
    if (n > room || n > avail) return false;
    op = copy_literals(op, in.pos, static_cast<size_t>(n), room, avail);
    in.pos += n;
    return true;
}

// Room in the input and the output under which a literal run of at most 16 bytes is copied
// in one wide step by put_short_literals; the output cannot fill.
constexpr size_t short_literals_room = 2 * copy_slack;

PACKED_HOT bool has_short_literals_room(const byte_cursor& in, const uint8_t* op,
                                        const uint8_t* end) {
    return in.left() >= short_literals_room && static_cast<size_t>(end - op) > short_literals_room;
}

// A literal run of n <= 16 bytes, copied as 16: both the input and the output have that much.
static_assert(short_literals_room >= copy_slack);
PACKED_HOT void put_short_literals(byte_cursor& in, uint8_t*& op, const uint8_t* end, uint32_t n) {
    assert(n <= copy_slack && in.left() >= copy_slack &&
           static_cast<size_t>(end - op) >= copy_slack);
    std::memcpy(op, in.pos, 16);
    op += n;
    in.pos += n;
}

// A match of n bytes at distance dist. False (nothing written) when dist is not 1 .. bytes
// written; a match longer than the room left is cut to it.
PACKED_HOT bool put_match(uint8_t* out, uint8_t*& op, uint8_t* end, uint64_t dist, uint64_t n) {
    // dist 0 wraps to the largest value and fails with the rest.
    if (dist - 1 >= static_cast<uint64_t>(op - out)) return false;
    const size_t room = static_cast<size_t>(end - op);
    // From 16 back or further with room for whole chunks, the wide copy; nearer distances and
    // the end of the output take copy_match, which has a form for each.
    if (dist >= 16 && n + wide_match_room <= room) [[likely]] {
        op = copy_match_wide<2>(op, static_cast<size_t>(dist), static_cast<size_t>(n));
        return true;
    }
    op = copy_match(op, static_cast<size_t>(dist), n < room ? static_cast<size_t>(n) : room, room);
    return true;
}

// Output room under which a match of at most 16 bytes is copied in one wide step: the copy
// writes up to 32 bytes and the output cannot fill, so the caller need not test for its end.
constexpr size_t short_match_room = 2 * copy_slack;

// A match of n bytes at distance dist through copy_match_wide<Chunks>, where the caller has
// made sure of its room: max(n + 16, 16 * Chunks) bytes (short_match_room for n <= 16 and one
// chunk). False (nothing written) when dist is not 1 .. bytes written.
static_assert(short_match_room >= 16 + copy_slack);
template <size_t Chunks>
PACKED_HOT bool put_wide_match(uint8_t* out, uint8_t*& op, const uint8_t* end, uint64_t dist,
                               uint64_t n) {
    assert(static_cast<size_t>(end - op) >= n + copy_slack &&
           static_cast<size_t>(end - op) >= 16 * Chunks);
    (void)end;
    if (dist - 1 >= static_cast<uint64_t>(op - out)) return false;
    op = copy_match_wide<Chunks>(op, static_cast<size_t>(dist), static_cast<size_t>(n));
    return true;
}
