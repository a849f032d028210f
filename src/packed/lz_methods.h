// Body decoders of the byte-oriented LZ methods 0x83 and 0x85.
#pragma once

#include <cstdint>

#include "packed/varint.h"

// Each decodes the body at `in` into exactly `size` (>= 1) bytes at `out`. 0 on success,
// non-zero when the body is damaged or ends early.
int decode_lz83(byte_cursor in, uint8_t* out, uint32_t size);
int decode_lz85(byte_cursor in, uint8_t* out, uint32_t size);
