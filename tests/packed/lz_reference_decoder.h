// Reference decoders of the LZ method bodies: every rule of the format taken one byte at a
// time, with no wide copies and no fast paths. The host's decoders must agree with them on
// every input, damaged or not: the same result, and on success the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace packed_test {

// Decodes the body of a method 0x83 or 0x85 stream into `size` bytes; -1 on failure (with the
// host's choices where the format leaves room: empty 0x83 runs are allowed, a literal run past
// the end of the output or of the input fails, running out of input fails).
int reference_lz_decode(uint8_t method, const std::vector<uint8_t>& body, uint32_t size,
                        std::vector<uint8_t>& out);

}  // namespace packed_test
