// Body decoder of the range-coded method 0x89.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packed/method89_model.h"
#include "packed/range_decoder.h"
#include "packed/varint.h"

// The property block, read and checked before any memory is obtained.
using properties = method89::stream_layout;

// Reads the property block at `in` and leaves `in` at the coded stream. False for a bad
// variant, a built-in index out of range or a block cut short.
bool read_properties(byte_cursor& in, properties& p);

// Bytes of the working block of one decode (model_block and probability table).
size_t working_block_size(const properties& p);

// Lays out a working block of working_block_size(p) bytes at `block` (the model_block, then
// the probability table) over coded input ending at `in_end`, with the starting table
// entries, model records and context slots.
model_block& start_model(void* block, const properties& p, const uint8_t* in_end);

// Decodes the body starting at its property block into exactly `size` (>= 1) bytes at
// `out`. 0 on success, non-zero on damaged data or when the working block is not available.
int decode_method89(byte_cursor in, uint8_t* out, uint32_t size);

// ---- Decoding in pieces ---------------------------------------------------------------------
// A stream too large to hold whole is decoded into a window that the caller slides: the decode
// stops when the room it was given is full or its input runs short, keeps where it stands
// (coder, state, repeat distances, a match not yet copied in full) and goes on when called
// again with more room or more input. Distances beyond `reach` are damage, so that only the
// last `reach` bytes of output need to be kept.

// Input one symbol takes at most: about 340 modelled bits (31 of a match, each of which may
// start a re-tune of 10 more) of at most 3 bytes each and 285 direct bits of at most one. A
// decode that is not given the rest of the stream stops before a symbol while less is left.
constexpr size_t method89_symbol_input = 4096;

// Where a decode stands between two symbols.
struct method89_point {
    range_decoder rc;
    uint32_t state;
    uint32_t rep[method89::repeat_count];
    bool after_match;
    uint64_t pending;  // bytes of the last match still to copy
};

struct method89_resumable {
    properties p;
    void* block = nullptr;  // working block (model_block and probability table)
    method89_point at{};
    bool started = false;  // the coder has read its first bytes
    uint32_t done = 0;     // bytes decoded
    uint32_t size = 0;     // bytes of the stream (>= 1)
    uint32_t reach = 0;    // largest distance allowed (>= 1)
};

enum class resume_result { finished, output_full, need_input, damaged };

// Reads the property block at `in`, which leaves `in` at the coded stream, and obtains the
// working block of a stream of `size` (>= 1) bytes. False for a bad property block or when
// memory is short. method89_resume_end frees what it obtained, also after a failure.
bool method89_resume_begin(method89_resumable& d, byte_cursor& in, uint32_t size, uint32_t reach);

// Decodes on from `in` into [op, end). [out, op) holds the last bytes decoded, at least the
// last min(done, reach) of them. `final`: `in` holds the rest of the stream; otherwise the
// decode stops with need_input before a symbol when less than method89_symbol_input bytes are
// left, `in.pos` at the first byte it has not taken. output_full when op reaches end before
// the stream is done.
resume_result method89_resume(method89_resumable& d, byte_cursor& in, bool final, uint8_t* out,
                              uint8_t*& op, uint8_t* end);

void method89_resume_end(method89_resumable& d);
