// Body decoder of the range-coded method 0x89.
#pragma once

#include <cstdint>

#include "packed/varint.h"

// Decodes the body starting at its property block into exactly `size` (>= 1) bytes at
// `out`. 0 on success, non-zero on damaged data or when the working block is not available.
int decode_method89(byte_cursor in, uint8_t* out, uint32_t size);
