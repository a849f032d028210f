// Greedy LZ encoders for methods 0x83 and 0x85, for round trips and for building input to
// measure the decoders with. They find matches through a hash of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace packed_test {

// Packed data (header, fields and body) of `data` in method 0x83 or 0x85, with matches of at
// least min_len bytes at most `window` bytes back.
std::vector<uint8_t> lz_pack(uint8_t method, const std::vector<uint8_t>& data,
                             size_t window = SIZE_MAX, size_t min_len = 4);

}  // namespace packed_test
