// Names for the bits of a flags or status word. Each table sits beside the constants the code
// sets the bits with, so that the trace and the inspector name them from the same facts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct bit_name {
    uint32_t bit;
    const char* name;
};

// The names of the bits set in `bits`, joined by '|' ("EOF|ERR"), bits without a name in hex;
// `none` when no bit is set.
template <size_t N>
std::string bit_names_text(uint32_t bits, const bit_name (&names)[N], const char* none = "none") {
    if (bits == 0) return none;
    std::string s;
    for (const bit_name& b : names) {
        if (!(bits & b.bit)) continue;
        s += s.empty() ? "" : "|";
        s += b.name;
        bits &= ~b.bit;
    }
    if (bits != 0) {
        char rest[16];
        std::snprintf(rest, sizeof rest, "0x%x", bits);
        s += (s.empty() ? "" : "|") + std::string(rest);
    }
    return s;
}
