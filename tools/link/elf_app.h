// Reading a linked 32-bit x86 ELF executable as a trob application: the code image (sections
// that are not writable), the data image (writable sections, .bss last), the entry point, the
// fixups that the kept relocations (ld -q / --emit-relocs) call for, and the symbol map.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "v01write/container_writer.h"

// One line saying why the ELF file cannot become an application.
struct elf_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct map_symbol {
    uint32_t offset;  // within the code image or the data image
    bool data;        // false: the code image
    char kind;        // T/t code and read-only data, D/d data, B/b .bss; upper case: global
    std::string name;
};

struct elf_app {
    long_form_app app;                // images, entry and fixups; the flags are the caller's
    uint32_t bss_size = 0;            // zero bytes the start-up clears behind the data image
    std::vector<map_symbol> symbols;  // sorted by image and offset
};

bool is_elf(const std::vector<uint8_t>& file);
// Throws elf_error.
elf_app read_elf_app(const std::vector<uint8_t>& file);
// The map file: one `%08x K NAME` line per symbol.
std::string map_text(const std::vector<map_symbol>& symbols);
