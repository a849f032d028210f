// Greedy LZ encoders for methods 0x83 and 0x85, for the decoders' round trips. Kept apart from
// the packer's encoders on purpose: written from the format alone and sharing none of their
// code, they are an independent check, so that a misreading the packer and the decoders share
// cannot pass the round trips unseen. They find matches through a hash of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace packed_test {

// Packed data (header, fields and body) of `data` in method 0x83 or 0x85, with matches of at
// least 4 bytes at any distance.
std::vector<uint8_t> lz_pack(uint8_t method, const std::vector<uint8_t>& data);

}  // namespace packed_test
