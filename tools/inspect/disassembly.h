// The code image as 32-bit x86 instructions (capstone), with the entry, fixups and symbols
// marked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "inspect/report_writer.h"
#include "platform/symbol_map.h"

struct disasm_mark {
    uint32_t offset;  // a word the mark covers starts here
    std::string text;
};

void write_disassembly(report_writer& w, const std::vector<uint8_t>& code, uint32_t entry,
                       const std::vector<disasm_mark>& marks, const symbol_map& map);
