/*
 * Decodes the code image from offset 0 to its end and writes one report item for each instruction,
 * with its bytes, its text and whatever symbol, entry or fixup belongs to it. One capstone
 * instruction buffer is reused for the whole walk, so each item is written before the next decode
 * overwrites it. If capstone cannot start, the list holds a single error item instead.
 */
#include "inspect/disassembly.h"

#include <capstone/capstone.h>

void write_disassembly(report_writer& w, const std::vector<uint8_t>& code, uint32_t entry,
                       const std::vector<disasm_mark>& marks, const symbol_map& map) {
    w.begin_list("disassembly");
    csh handle;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) {
        w.begin_item();
        w.field("error", "the disassembler cannot be started");
        w.end_item();
        w.end_list();
        return;
    }
    cs_option(handle, CS_OPT_SKIPDATA, CS_OPT_ON);  // undecodable bytes become .byte lines
    cs_insn* insn = cs_malloc(handle);
    const uint8_t* p = code.data();
    size_t left = code.size();
    uint64_t address = 0;
    // The call itself moves `p`, `left` and `address` past what it decoded.
    while (left > 0 && cs_disasm_iter(handle, &p, &left, &address, insn)) {
        uint32_t at = static_cast<uint32_t>(insn->address);
        uint32_t end = at + insn->size;
        w.begin_item();
        w.hex_field("offset", at);
        const map_symbol* s = symbol_at(map, at);
        if (s && s->offset == at) w.field("symbol", s->name);
        // An entry or symbol inside an instruction is shown on it too.
        if (entry >= at && entry < end) w.field("entry", true);
        std::string bytes;
        for (uint16_t i = 0; i < insn->size; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", insn->bytes[i]);
            bytes += b;
        }
        w.field("bytes", bytes);
        w.field("instruction", std::string(insn->mnemonic) +
                                   (insn->op_str[0] ? std::string(" ") + insn->op_str : ""));
        // A mark covers four bytes and is shown on each instruction it overlaps: one at 0x11
        // belongs to a five-byte instruction at 0x10, since 0x11 < 0x15 and 0x15 > 0x10.
        for (const disasm_mark& m : marks)
            if (m.offset < end && m.offset + 4 > at) w.field("fixup", m.text);
        w.end_item();
    }
    cs_free(insn, 1);
    cs_close(&handle);
    w.end_list();
}
