/*
 * Names application addresses for traces and fault reports, and finds the call that pushed a
 * return address. set_app_code supplies the code range and file name that code_offset_of and the
 * symbol lookup depend on. The map is read at the first lookup and kept; addresses outside the
 * code are placed by their distance from app_mem.
 */
#include "platform/app_symbols.h"

#include <cstdio>

#include "platform/app_memory.h"

namespace {

uint32_t code_start = 0;
uint32_t code_length = 0;
const char* app_file = nullptr;
bool map_read = false;

// Made when first needed: most runs never name an address, and start-up stays free of it.
symbol_map& loaded_map() {
    static symbol_map map;
    return map;
}

}  // namespace

void set_app_code(uint32_t start, uint32_t length, const char* app_path) {
    code_start = start;
    code_length = length;
    app_file = app_path;
    // Only a map already read is emptied, so a first call does not construct the static map.
    if (map_read) loaded_map() = {};
    map_read = false;
}

const symbol_map& app_symbol_map() {
    symbol_map& map = loaded_map();
    if (!map_read && app_file && *app_file) map = read_symbol_map(std::string(app_file) + ".map");
    // Set even when there was no file to read, so the map is tried once per set_app_code.
    map_read = true;
    return map;
}

bool code_offset_of(uint32_t address, uint32_t& offset) {
    // An address below the start wraps to a large value, so one compare checks both ends: start
    // 0x1000 and address 0xfff give 0xffffffff. `offset` is overwritten even when the result is
    // false.
    offset = address - code_start;
    return code_length != 0 && offset < code_length;
}

std::string describe_code_address(uint32_t address) {
    char text[64];
    uint32_t offset;
    if (!code_offset_of(address, offset)) {
        std::snprintf(text, sizeof text, "0x%08x (outside the code image)", address);
        return text;
    }
    std::snprintf(text, sizeof text, "code offset 0x%x", offset);
    std::string symbol = symbol_text(app_symbol_map(), offset);
    return symbol.empty() ? std::string(text) : std::string(text) + " (" + symbol + ")";
}

std::string app_address_text(uint32_t a) {
    char text[64];
    uint32_t offset;
    if (code_offset_of(a, offset)) {
        std::snprintf(text, sizeof text, "code+0x%x", offset);
        std::string symbol = symbol_text(app_symbol_map(), offset);
        return symbol.empty() ? std::string(text) : std::string(text) + " (" + symbol + ")";
    }
    // Wraps for addresses below app_mem: its last 4096 bytes before the start give 0xfffff000 and
    // up, the guard page. An address 0x100040 above the start becomes data+0x40.
    uint32_t rel = a - app_address(regions.app_mem);
    if (!regions.app_mem) {
        std::snprintf(text, sizeof text, "0x%08x", a);
    } else if (rel < app_mem_data_offset) {
        std::snprintf(text, sizeof text, "stack+0x%x", rel);
    } else if (rel < app_mem_edx_offset) {
        std::snprintf(text, sizeof text, "data+0x%x", rel - app_mem_data_offset);
    } else if (rel < app_mem_size) {
        std::snprintf(text, sizeof text, "edx-area+0x%x", rel - app_mem_edx_offset);
    } else if (rel >= 0u - 4096u) {
        return "the guard page below the stack";
    } else if (uint32_t number, offset; app_block_of(a, number, offset)) {
        std::snprintf(text, sizeof text, "block %u+0x%x", number, offset);
    } else {
        std::snprintf(text, sizeof text, "0x%08x", a);
    }
    return text;
}

uint32_t readable_app_bytes(uint32_t address, uint32_t length) {
    uint32_t end = app_region_end(address);
    if (end == 0) return 0;
    uint32_t room = end - address;
    return room < length ? room : length;
}

// Bytes cannot be decoded backwards with certainty, so the patterns are tried from the shortest up
// and the first match wins.
uint32_t call_instruction_before(uint32_t ret) {
    auto byte_at = [&](uint32_t back, uint8_t& b) {
        uint32_t a = ret - back;
        if (back > ret || readable_app_bytes(a, back) < back) return false;
        b = *host_pointer(a);
        return true;
    };
    uint8_t op, modrm;
    // CALL near indirect, FF /2: two bytes for register or plain memory operands (FF 16 is
    // the call through ESI every service call uses), three with an 8-bit displacement.
    if (byte_at(2, op) && op == 0xFF && byte_at(1, modrm) && (modrm & 0x38) == 0x10) {
        // With mod 0, rm 4 adds a SIB byte and rm 5 a 32-bit displacement, so neither fits in two
        // bytes.
        uint8_t mod = modrm >> 6, rm = modrm & 7;
        if (mod == 3 || (mod == 0 && rm != 4 && rm != 5)) return ret - 2;
    }
    if (byte_at(3, op) && op == 0xFF && byte_at(2, modrm) && (modrm & 0xF8) == 0x50 &&
        (modrm & 7) != 4)
        return ret - 3;
    if (byte_at(5, op) && op == 0xE8) return ret - 5;
    if (byte_at(6, op) && op == 0xFF && byte_at(5, modrm) && modrm == 0x15) return ret - 6;
    return ret;
}
