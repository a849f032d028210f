// Where in the application an address lies: its code image offset and, when a symbol map lies
// beside the application file, the symbol with an offset. Used by traces, fault reports and
// the call sites of fatal messages.
#pragma once
#include <cstdint>
#include <string>

#include "platform/symbol_map.h"

// The code image as loaded and the application file it came from (its map is the file's name
// with ".map" appended, read when first needed). `app_path` is kept, not copied: it must stay
// until the process ends.
void set_app_code(uint32_t start, uint32_t length, const char* app_path);

// True with `offset` set when `address` lies inside the code image.
bool code_offset_of(uint32_t address, uint32_t& offset);

// "code offset 0x1c (main+0x4)", "code offset 0x1c" without a symbol, or "0x0804a000 (outside
// the code image)".
std::string describe_code_address(uint32_t address);

const symbol_map& app_symbol_map();

// An application address by the image or region that holds it: "code+0x1c (main+0x4)",
// "data+0x40", "stack+0xff000", "edx-area+0x10", the guard page below the stack, a block
// handed out while the trace runs ("block 2+0x10"), or the plain address.
std::string app_address_text(uint32_t address);

// Readable bytes of the application's memory from `address` on: how many of `length` lie in
// one region (0 when none).
uint32_t readable_app_bytes(uint32_t address, uint32_t length);

// The address of the CALL instruction that pushed `return_address` (FF /2 with its short
// forms, E8 rel32), or the return address itself when the bytes before it are no such call.
uint32_t call_instruction_before(uint32_t return_address);
