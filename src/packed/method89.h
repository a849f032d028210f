// Body decoder of the range-coded method 0x89.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packed/method89_model.h"
#include "packed/varint.h"

struct model_block;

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
