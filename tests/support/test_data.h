// Deterministic test data of known shape, the same on every machine: every generator draws from
// std::mt19937, whose sequence the language fixes, seeded by the caller.
#pragma once
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace test_data {

using bytes = std::vector<uint8_t>;

// Incompressible bytes.
inline bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Compressible bytes: a cycle of 13 letters, about one byte in `one_in` a random one instead.
inline bytes patterned(size_t n, uint32_t seed, uint32_t one_in = 4) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t r = rng();
        b[i] = static_cast<uint8_t>(r % one_in == 0 ? r >> 24 : 'a' + i % 13);
    }
    return b;
}

// Text-like data: words drawn from a small vocabulary with a skewed choice.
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

// Long runs of one byte, runs of a short period and single odd bytes between them.
inline bytes runs(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        uint32_t x = rng();
        const size_t len = 1 + (x >> 8) % 5000;
        const uint8_t v = static_cast<uint8_t>(x >> 24);
        for (size_t i = 0; i < len; ++i)
            b.push_back((x & 0x10) ? v : static_cast<uint8_t>(v + i % 3));
        b.push_back(static_cast<uint8_t>(x >> 16));
    }
    b.resize(n);
    return b;
}

// Every kind of match an LZ parser meets: noise, runs, short periods and repeats from far back.
inline bytes mixed(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes d;
    while (d.size() < n) {
        switch (rng() % 5) {
            case 0:
                for (int i = rng() % 40; i >= 0; --i) d.push_back(static_cast<uint8_t>(rng()));
                break;
            case 1:
                d.insert(d.end(), rng() % 300 + 1, static_cast<uint8_t>(rng()));
                break;
            case 2: {
                size_t period = rng() % 7 + 2, len = rng() % 200 + 10;
                for (size_t i = 0; i < len; ++i)
                    d.push_back(static_cast<uint8_t>('a' + i % period));
                break;
            }
            default:
                if (!d.empty()) {
                    size_t from = rng() % d.size(), len = rng() % 1000 + 4;
                    for (size_t i = 0; i < len; ++i) d.push_back(d[from + i]);
                }
        }
    }
    d.resize(n);
    return d;
}

// The tree's own source files, concatenated in name order, up to `limit` bytes: real text.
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

inline std::string as_string(const bytes& b) {
    return std::string(b.begin(), b.end());
}

}  // namespace test_data
