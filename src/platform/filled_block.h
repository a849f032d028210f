// Large blocks that are written whole as soon as they are obtained, such as unpacked content
// and the packed data it comes from: their pages are faulted in at once, before the writes.
#pragma once
#include <cstddef>
#include <cstdint>

struct filled_block {
    uint8_t* data = nullptr;  // null when memory is short
    size_t mapped = 0;        // the length of the block's own mapping; 0 when malloc'd
};

// At least `size` bytes, contents unspecified.
filled_block obtain_filled_block(size_t size);

// Frees the block and leaves it empty; an empty block is left as it is.
void release_filled_block(filled_block& b);
