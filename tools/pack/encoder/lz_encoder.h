// Encoders of the LZ methods 0x83 and 0x85: a whole input to a complete packed stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/encoder/lz_parser.h"

// Largest input the LZ methods can hold: the window exponent reaches 8 MiB.
inline constexpr size_t lz_max_input = size_t{1} << 23;

// Packs `size` bytes (1 to lz_max_input) with method 0x83 or 0x85 at `level` (1 fastest to 9
// smallest) and appends the packed stream, header first, to `out`. Returns false, appending
// nothing, for another method or a size out of range.
bool pack_lz(uint8_t method, const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out,
             const pack_progress& progress = {});
