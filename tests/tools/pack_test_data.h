// Inputs for the packer's tests (support/test_data.h) and the round trip through the host's
// decoder.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "packed/packed.h"
#include "support/test_data.h"

namespace pack_test {

using bytes = std::vector<uint8_t>;

// The generators the packer's tests use.
using test_data::random_bytes;
using test_data::real_text;
using test_data::words;

// Unpacks through the host's decoder; fails the test when the data does not unpack.
inline bytes unpack(const bytes& packed) {
    const int32_t n = unpacked_size(packed.data(), packed.size());
    EXPECT_GE(n, 1) << "not recognised as packed data";
    if (n < 1) return {};
    bytes out(static_cast<size_t>(n));
    EXPECT_EQ(unpack_packed(packed.data(), out.data(), packed.size()), 0) << "decode failed";
    return out;
}

}  // namespace pack_test
