// Runs unpack_packed the way a careful caller would and checks its output bounds: the input
// sits in an allocation of exactly its size, the output is followed by a guard region, and
// the decode runs twice over differently filled buffers so that any byte it failed to write
// shows up as a difference.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "packed/packed.h"

namespace packed_test {

struct unpack_outcome {
    int rc = -1;
    std::vector<uint8_t> out;   // the unpacked size in bytes, as written by the first run
    bool guard_intact = true;   // nothing written past the unpacked size
    bool fully_written = true;  // on success: both runs agree on every byte
};

constexpr size_t guard_bytes = 64;

// size: the output size the caller provides (the header's unpacked size).
inline unpack_outcome unpack_checked(const std::vector<uint8_t>& packed, size_t size) {
    std::unique_ptr<uint8_t[]> in(new uint8_t[packed.size() ? packed.size() : 1]);
    if (!packed.empty()) std::memcpy(in.get(), packed.data(), packed.size());
    unpack_outcome r;
    std::vector<uint8_t> first;
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[size + guard_bytes]);
        std::memset(buf.get(), fill, size + guard_bytes);
        int rc = unpack_packed(in.get(), buf.get(), packed.size());
        for (size_t i = size; i < size + guard_bytes; ++i)
            if (buf[i] != fill) r.guard_intact = false;
        std::vector<uint8_t> out(buf.get(), buf.get() + size);
        if (fill == 0x00) {
            r.rc = rc;
            first = out;
        } else if (rc == 0 && out != first) {
            r.fully_written = false;
        }
    }
    r.out = first;
    return r;
}

// The same, with the output sized by unpacked_size (0 when the data is not packed).
inline unpack_outcome unpack_checked(const std::vector<uint8_t>& packed) {
    int32_t n = unpacked_size(packed.data(), packed.size());
    return unpack_checked(packed, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace packed_test
