// The symbol map trob-link writes beside an application (NAME.v01 -> NAME.v01.map): one symbol
// per line, "%08x K NAME", the offset within the code image (K = T or t) or the data image
// (K = D, d, B, b, R or r). Used to name code offsets in traces, fault reports and disassembly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct map_symbol {
    uint32_t offset;
    bool code;  // code image (T/t), else data image
    std::string name;
};

struct symbol_map {
    std::vector<map_symbol> code;  // sorted by offset
    std::vector<map_symbol> data;
};

// Reads `path`; a missing file gives an empty map, lines that do not parse are passed over.
symbol_map read_symbol_map(const std::string& path);

// The symbol at or before `offset` in the code (or data) image, or null when none precedes it.
const map_symbol* symbol_at(const symbol_map& map, uint32_t offset, bool code = true);

// "NAME+0x1c" (or "NAME" at the symbol itself), or empty when no symbol precedes the offset.
std::string symbol_text(const symbol_map& map, uint32_t offset, bool code = true);
