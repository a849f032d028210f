// Inputs for the packer's tests: generated data of known shape and real text from the tree, and
// the round trip through the host's decoder.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "packed/packed.h"

namespace pack_test {

using bytes = std::vector<uint8_t>;

inline bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Source files of the tree, concatenated in name order, up to `limit` bytes.
inline bytes real_text(size_t limit) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(TROB_SOURCE_DIR "/src")) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    bytes text;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        text.insert(text.end(), std::istreambuf_iterator<char>(in), {});
        if (text.size() >= limit) break;
    }
    if (text.size() > limit) text.resize(limit);
    return text;
}

// Text-like data of any size: words drawn from a small vocabulary with a skewed choice.
inline bytes words(size_t n, uint32_t seed) {
    static const char* vocab[] = {"the ",   "packed ", "data ", "window ",   "of ",  "match ",
                                  "length", "\n",      "a ",    "distance ", "run ", "literal "};
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        uint32_t r = rng() % 64;
        const char* w = vocab[r < 32 ? r % 4 : r % 12];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    }
    b.resize(n);
    return b;
}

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
