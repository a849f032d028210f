// Packed data of the "BRIVACMP" family: recognising it and unpacking it.
#pragma once

#include <cstddef>
#include <cstdint>

// The unpacked size the header declares (0 .. 2^31 - 1), or -1 when the data is not packed:
// wrong method byte, fixed bytes or signature, or fewer than `available` bytes hold the
// header and the size field. Callers take a result below 1 for plain data.
int32_t unpacked_size(const uint8_t* data, size_t available);

// Unpacks `packed_len` bytes of packed data into `out`, which has room for the unpacked size
// and does not overlap the input. Returns 0 on success, when exactly the unpacked size has
// been written, and -1 on any failure; never reads past packed_len nor writes past the
// unpacked size. Only the method byte of the header is examined.
int unpack_packed(const uint8_t* packed, uint8_t* out, size_t packed_len);
