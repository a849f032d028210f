/*
 * Turns the text map into two lists, one for code and one for data, and finds the symbol that
 * covers an offset. read_symbol_map sorts both lists, which the binary search in symbol_at depends
 * on. symbol_text adds the distance to the symbol found.
 */
#include "platform/symbol_map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

symbol_map read_symbol_map(const std::string& path) {
    symbol_map map;
    // C streams rather than iostreams: this runs in fault reports too, where it should make no
    // system calls beyond opening and reading the file.
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return map;
    char* buf = nullptr;
    size_t cap = 0;
    for (ssize_t n; (n = getline(&buf, &cap, in)) >= 0;) {
        std::string line(buf, static_cast<size_t>(n));
        while (!line.empty() && line.back() == '\n') line.pop_back();
        unsigned offset;
        char kind;
        int name_at = 0;
        // %n is not counted in the result, hence 2 for a good line; for "0000001c T main" name_at
        // becomes 11.
        if (std::sscanf(line.c_str(), "%8x %c %n", &offset, &kind, &name_at) < 2 || name_at == 0)
            continue;
        std::string name = line.substr(static_cast<size_t>(name_at));
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
        if (name.empty()) continue;
        if (std::strchr("Tt", kind))
            map.code.push_back({offset, true, name});
        else if (std::strchr("DdBbRr", kind))
            map.data.push_back({offset, false, name});
    }
    std::free(buf);
    std::fclose(in);
    auto by_offset = [](const map_symbol& a, const map_symbol& b) { return a.offset < b.offset; };
    // Symbols with equal offsets keep their file order, so a lookup gives the last one listed.
    std::stable_sort(map.code.begin(), map.code.end(), by_offset);
    std::stable_sort(map.data.begin(), map.data.end(), by_offset);
    return map;
}

const map_symbol* symbol_at(const symbol_map& map, uint32_t offset, bool code) {
    const std::vector<map_symbol>& list = code ? map.code : map.data;
    // With symbols at 0x10 and 0x40, offset 0x2c stops at 0x40 and steps back to 0x10; offset 0x8
    // has none before it. The result points into the map.
    auto it = std::upper_bound(list.begin(), list.end(), offset,
                               [](uint32_t o, const map_symbol& s) { return o < s.offset; });
    if (it == list.begin()) return nullptr;
    return &*(it - 1);
}

std::string symbol_text(const symbol_map& map, uint32_t offset, bool code) {
    const map_symbol* s = symbol_at(map, offset, code);
    if (!s) return {};
    if (s->offset == offset) return s->name;
    char tail[16];
    std::snprintf(tail, sizeof tail, "+0x%x", offset - s->offset);
    return s->name + tail;
}
