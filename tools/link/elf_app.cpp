/*
 * Turns a statically linked 32-bit x86 ELF executable into a code image, a data image, fixup lists
 * and a sorted symbol list. read_elf_app assigns each loaded section to an image, measures both
 * images, copies the bytes, and then rewrites absolute addresses as offsets within their image.
 * That order matters: the offsets need the final image starts, and the relocations patch the
 * copied bytes in place. Input it cannot express ends in an elf_error thrown through refuse.
 * map_text prints the symbol list as text.
 */
#include "link/elf_app.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/app_memory.h"

namespace {

// The data image lies at app_mem + 0x100000; with its .bss it may use the rest of app_mem.
constexpr uint32_t data_image_offset = 0x100000;
constexpr uint32_t data_limit = app_mem_size - data_image_offset;

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Never returns, so the code after a failed test can rely on the condition having held.
[[noreturn]] void refuse(const std::string& why) {
    throw elf_error(why);
}

// Copies a structure out of the file. The offset is compared with the size first, because the
// unsigned subtraction would wrap for an offset past the end. memcpy is used since the offset need
// not be aligned for T.
template <typename T>
T read_at(const std::vector<uint8_t>& file, uint64_t offset, const char* what) {
    if (offset > file.size() || file.size() - offset < sizeof(T))
        refuse(std::string("truncated ELF file (") + what + " past its end)");
    T v;
    std::memcpy(&v, file.data() + offset, sizeof v);
    return v;
}

// The values serve as indexes: code is 1 and data is 2 in lo, hi and filled, and one less in the
// fixups table.
enum class image { none, code, data };

// A section header with its name and image. The image stays none for sections that are empty or
// not loaded, and later steps use that to pass over them.
struct section {
    Elf32_Shdr h;
    std::string name;
    image in = image::none;
};

// Names the types that get a readable message; null makes the caller print the number instead.
const char* relocation_name(uint32_t type) {
    switch (type) {
        case R_386_GOT32:
            return "R_386_GOT32";
        case R_386_PLT32:
            return "R_386_PLT32";
        case R_386_COPY:
            return "R_386_COPY";
        case R_386_GLOB_DAT:
            return "R_386_GLOB_DAT";
        case R_386_JMP_SLOT:
            return "R_386_JMP_SLOT";
        case R_386_RELATIVE:
            return "R_386_RELATIVE";
        case R_386_GOTOFF:
            return "R_386_GOTOFF";
        case R_386_GOTPC:
            return "R_386_GOTPC";
        case R_386_16:
            return "R_386_16";
        case R_386_PC16:
            return "R_386_PC16";
        case R_386_8:
            return "R_386_8";
        case R_386_PC8:
            return "R_386_PC8";
        case R_386_GOT32X:
            return "R_386_GOT32X";
        default:
            break;
    }
    // The 16-bit and 8-bit types have numbers inside this range, so the switch has to pick them
    // out first.
    if (type >= R_386_TLS_TPOFF && type <= R_386_TLS_DESC) return "a TLS relocation";
    return nullptr;
}

}  // namespace

// Looks at the four magic bytes only; class, byte order and machine are left to read_elf_app.
bool is_elf(const std::vector<uint8_t>& file) {
    return file.size() >= 4 && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0;
}

elf_app read_elf_app(const std::vector<uint8_t>& file) {
    auto eh = read_at<Elf32_Ehdr>(file, 0, "header");
    if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_machine != EM_386)
        refuse("not a 32-bit x86 ELF file (build with -m32)");
    if (eh.e_type == ET_REL) refuse("an object file, not an executable: link it first");
    if (eh.e_type != ET_EXEC)
        refuse("not a static executable (link with -static -no-pie and the trob linker script)");
    // The entry size must match because the loop below steps through the table by
    // sizeof(Elf32_Shdr).
    if (eh.e_shentsize != sizeof(Elf32_Shdr) || eh.e_shnum == 0)
        refuse("ELF file without section headers");

    std::vector<section> sections(eh.e_shnum);
    // The offset is computed in 64 bits, so a large e_shoff cannot wrap round to a place inside
    // the file.
    for (uint32_t i = 0; i < eh.e_shnum; ++i)
        sections[i].h = read_at<Elf32_Shdr>(
            file, eh.e_shoff + static_cast<uint64_t>(i) * sizeof(Elf32_Shdr), "section header");
    // Finds a section's bytes after checking that they lie within the file. SHT_NOBITS sections
    // occupy no file space and give null, which callers must allow for or rule out by type.
    auto bytes_of = [&](const Elf32_Shdr& h, const char* what) {
        if (h.sh_type == SHT_NOBITS) return static_cast<const uint8_t*>(nullptr);
        if (h.sh_offset > file.size() || file.size() - h.sh_offset < h.sh_size)
            refuse(std::string("truncated ELF file (") + what + " past its end)");
        return file.data() + h.sh_offset;
    };
    // Names serve only the error messages, so a bad index just leaves them empty. strnlen stops at
    // the end of the table when a name lacks its terminating zero.
    if (eh.e_shstrndx < sections.size()) {
        const Elf32_Shdr& sh = sections[eh.e_shstrndx].h;
        const char* names = reinterpret_cast<const char*>(bytes_of(sh, "section names"));
        for (section& s : sections)
            if (names && s.h.sh_name < sh.sh_size)
                s.name.assign(names + s.h.sh_name,
                              strnlen(names + s.h.sh_name, sh.sh_size - s.h.sh_name));
    }

    // Which image each loaded section belongs to, and the extent of both images.
    uint32_t lo[3] = {0, UINT32_MAX, UINT32_MAX}, hi[3] = {0, 0, 0}, filled[3] = {0, 0, 0};
    for (section& s : sections) {
        if (!(s.h.sh_flags & SHF_ALLOC) || s.h.sh_size == 0) continue;
        if (s.h.sh_flags & SHF_TLS)
            refuse("section " + s.name +
                   " holds thread-local data, which has no place in an application");
        // Only the write flag decides: constants and other read-only data go into the code image
        // along with the instructions.
        s.in = (s.h.sh_flags & SHF_WRITE) ? image::data : image::code;
        int k = static_cast<int>(s.in);
        // Summed in 64 bits to catch a wrap. As empty sections were skipped, this also keeps every
        // start address below UINT32_MAX, which marks an image without sections.
        if (s.h.sh_addr + static_cast<uint64_t>(s.h.sh_size) > UINT32_MAX)
            refuse("section " + s.name + " ends beyond 4 GiB");
        lo[k] = std::min(lo[k], s.h.sh_addr);
        hi[k] = std::max(hi[k], s.h.sh_addr + s.h.sh_size);
        // hi counts every section, filled only those with bytes in the file; the difference at the
        // end of the data image is its .bss.
        if (s.h.sh_type != SHT_NOBITS) filled[k] = std::max(filled[k], s.h.sh_addr + s.h.sh_size);
    }
    const int code = static_cast<int>(image::code), data = static_cast<int>(image::data);
    if (lo[code] == UINT32_MAX) refuse("no code: the ELF file has no loaded read-only section");
    // Data is optional. An empty range at 0 gives sizes of 0 and cannot trip the overlap test, as
    // no code start is below 0.
    if (lo[data] == UINT32_MAX) lo[data] = hi[data] = 0;
    // Images without loaded bytes (only .bss) carry none.
    for (int k : {code, data}) filled[k] = std::max(filled[k], lo[k]);
    // The ranges exclude their end, so images that merely touch are accepted: code 0x1000..0x2000
    // beside data 0x2000..0x3000 passes.
    if (lo[data] < hi[code] && lo[code] < hi[data])
        refuse("the code (" + hex(lo[code]) + ".." + hex(hi[code]) + ") and the data (" +
               hex(lo[data]) + ".." + hex(hi[data]) +
               ") overlap: link with the trob linker script");
    for (const section& s : sections) {
        if (s.in == image::code && s.h.sh_type == SHT_NOBITS &&
            s.h.sh_addr + s.h.sh_size > filled[code])
            filled[code] = s.h.sh_addr + s.h.sh_size;  // zero bytes at the end of the code
    }
    // The loader appends one RET to the code image, and 32 zero bytes to the data image.
    uint32_t code_size = hi[code] - lo[code];
    // The extra byte is the appended RET.
    if (code_size + 1 > code_buf_size)
        refuse("the code image (" + std::to_string(code_size) + " bytes) does not fit the " +
               std::to_string(code_buf_size - 1) + " bytes the host holds");
    // With .data at 0x2000..0x2100 and .bss at 0x2100..0x2400, data_size is 0x100 and data_total
    // 0x400, which leaves a bss_size of 0x300.
    uint32_t data_size = filled[data] - lo[data];
    uint32_t data_total = hi[data] - lo[data];
    // The 32 appended bytes follow the loaded data and may share room with the .bss, so the larger
    // need counts, not the sum: 100 loaded bytes need 132 without a .bss, but 400 when data and
    // .bss total 400.
    if (data_total > data_limit || data_size + 32 > data_limit)
        refuse("the data image and .bss (" + std::to_string(std::max(data_total, data_size + 32)) +
               " bytes) do not fit the " + std::to_string(data_limit) +
               " bytes of application memory above the stack");

    elf_app out;
    // Filled with zeros first, so gaps between sections and SHT_NOBITS sections within the code
    // read as zero without being copied.
    out.app.code.assign(code_size, 0);
    out.app.data.assign(data_size, 0);
    out.bss_size = data_total > data_size ? data_total - data_size : 0;
    auto image_bytes = [&](image in) { return in == image::code ? &out.app.code : &out.app.data; };
    for (const section& s : sections) {
        if (s.in == image::none || s.h.sh_type == SHT_NOBITS) continue;
        const uint8_t* b = bytes_of(s.h, s.name.c_str());
        std::vector<uint8_t>& dst = *image_bytes(s.in);
        // The destination is the section's address less the image's start, which keeps the spacing
        // the linker chose.
        std::copy(b, b + s.h.sh_size, dst.begin() + (s.h.sh_addr - lo[static_cast<int>(s.in)]));
    }
    // Must be tested before the subtraction, which would wrap for an entry below the code.
    if (eh.e_entry < lo[code] || eh.e_entry >= hi[code])
        refuse("the entry point " + hex(eh.e_entry) + " lies outside the code");
    out.app.entry = eh.e_entry - lo[code];

    // Symbols: the image of each one's section, for the relocations and for the map.
    const section* symtab = nullptr;
    // Should there be several symbol tables, the last one is used.
    for (const section& s : sections)
        if (s.h.sh_type == SHT_SYMTAB) symtab = &s;
    std::vector<Elf32_Sym> symbols;
    const char* strings = nullptr;
    uint32_t strings_size = 0;
    if (symtab) {
        const uint8_t* b = bytes_of(symtab->h, "symbol table");
        symbols.resize(symtab->h.sh_size / sizeof(Elf32_Sym));
        std::memcpy(symbols.data(), b, symbols.size() * sizeof(Elf32_Sym));
        if (symtab->h.sh_link < sections.size()) {
            const Elf32_Shdr& st = sections[symtab->h.sh_link].h;
            strings = reinterpret_cast<const char*>(bytes_of(st, "symbol names"));
            strings_size = st.sh_size;
        }
    }
    // Gives none for undefined symbols and for those in sections that are not loaded. Absolute
    // symbols carry the reserved index 0xfff1, beyond any ordinary section count, and so give none
    // too.
    auto symbol_image = [&](const Elf32_Sym& sym) {
        if (sym.st_shndx == SHN_UNDEF || sym.st_shndx >= sections.size()) return image::none;
        return sections[sym.st_shndx].in;
    };

    // Relocations kept by the linker: the words already hold their linked values.
    std::vector<uint32_t> fixups[2][2];  // [image patched][image added]
    bool any_relocations = false;
    for (const section& r : sections) {
        if (r.h.sh_type != SHT_REL && r.h.sh_type != SHT_RELA) continue;
        // sh_info names the section being patched. Relocations for sections that are not loaded,
        // such as debug information, are passed over and do not count as relocations found.
        if (r.h.sh_info >= sections.size() || sections[r.h.sh_info].in == image::none) continue;
        any_relocations = true;
        const section& target = sections[r.h.sh_info];
        size_t entry = r.h.sh_type == SHT_REL ? sizeof(Elf32_Rel) : sizeof(Elf32_Rela);
        const uint8_t* b = bytes_of(r.h, r.name.c_str());
        for (uint32_t at = 0; at + entry <= r.h.sh_size; at += entry) {
            // Elf32_Rela starts with the same two fields as Elf32_Rel, so this reads either kind.
            // The addend that follows is not needed, as the word in the image already includes it.
            Elf32_Rel rel;
            std::memcpy(&rel, b + at, sizeof rel);
            uint32_t type = ELF32_R_TYPE(rel.r_info), sym = ELF32_R_SYM(rel.r_info);
            if (type == R_386_NONE) continue;
            // Symbol 0 means no symbol and is valid even when the file has no symbol table.
            if (sym >= symbols.size() && sym != 0)
                refuse("a relocation in " + target.name + " names a symbol the file does not have");
            image to = sym ? symbol_image(symbols[sym]) : image::none;
            std::string where = target.name + "+" + hex(rel.r_offset - target.h.sh_addr);
            if (type == R_386_PC32) {
                // Resolved by the linker, unless it reaches from one image into the other.
                if (to != image::none && to != target.in)
                    refuse("a relative reference at " + where +
                           " reaches into the other image (code and data are placed apart)");
                // Within one image a distance stays the same wherever the image is placed, so the
                // linked value stands.
                continue;
            }
            if (type != R_386_32) {
                const char* name = relocation_name(type);
                // A narrow field with a constant value does not depend on the load address; one
                // that refers to an image does, and a fixup cannot patch fewer than 4 bytes.
                if ((type == R_386_16 || type == R_386_8) && to == image::none) continue;
                refuse(std::string(name ? name : "relocation type " + std::to_string(type)) +
                       " at " + where + " cannot be expressed (build with -fno-pic, no PIE)");
            }
            if (to == image::none) continue;  // an absolute or weak undefined symbol: no fixup
            // In an executable r_offset is an address, not a section offset. All four bytes of the
            // word must lie in the section: with a size of 0x20, offset 0x1c is accepted and 0x1d
            // refused.
            if (rel.r_offset < target.h.sh_addr ||
                rel.r_offset - target.h.sh_addr + 4 > target.h.sh_size)
                refuse("a relocation at " + hex(rel.r_offset) + " lies outside " + target.name);
            int from = static_cast<int>(target.in), into = static_cast<int>(to);
            // Counted from the start of the image, not of the section, since fixups know nothing
            // of sections.
            uint32_t position = rel.r_offset - lo[from];
            std::vector<uint8_t>& bytes = *image_bytes(target.in);
            uint32_t word;
            std::memcpy(&word, bytes.data() + position, 4);
            // With the data image linked at 0x8100000, the word 0x8100040 becomes 0x40.
            word -= lo[into];  // now an offset in its image; the loader adds the image's address
            std::memcpy(bytes.data() + position, &word, 4);
            if (target.in == image::data && position % 4 != 0)
                refuse("an address in the data at " + where +
                       " is not aligned to 4 bytes, which data fixups need");
            // Code fixups are byte offsets, data fixups count 4-byte words: position 0x10 is
            // stored as 16 for code and as 4 for data.
            fixups[from - 1][into - 1].push_back(target.in == image::data ? position / 4
                                                                          : position);
        }
    }
    // Without relocations the addresses in the images cannot be told from plain numbers.
    if (!any_relocations)
        refuse("the ELF file has no relocations: link it with -q (--emit-relocs)");
    for (int from = 0; from < 2; ++from)
        for (int into = 0; into < 2; ++into) {
            std::vector<uint32_t>& list = fixups[from][into];
            if (list.empty()) continue;
            // Sorting comes first because both unique and the gap test below compare neighbours
            // only.
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
            // The smallest gap at which two 4-byte words stay apart: 4 in the byte offsets of
            // code, 1 in the word counts of data.
            uint32_t step = from == 0 ? 4 : 1;
            for (size_t i = 1; i < list.size(); ++i)
                if (list[i] - list[i - 1] < step)
                    refuse("two addresses overlap at offset " + hex(list[i]) + " of the code");
            (from == 0 ? out.app.code_fixups : out.app.data_fixups)
                .push_back(fixup_list{static_cast<uint32_t>(into), list});
        }

    // Keeps named symbols that lie in an image; section and file entries are dropped.
    for (const Elf32_Sym& sym : symbols) {
        image in = symbol_image(sym);
        int type = ELF32_ST_TYPE(sym.st_info), bind = ELF32_ST_BIND(sym.st_info);
        if (in == image::none || type == STT_SECTION || type == STT_FILE || !strings ||
            sym.st_name == 0 || sym.st_name >= strings_size)
            continue;
        std::string name(strings + sym.st_name,
                         strnlen(strings + sym.st_name, strings_size - sym.st_name));
        if (name.empty()) continue;
        const section& s = sections[sym.st_shndx];
        char kind = in == image::code ? 't' : s.h.sh_type == SHT_NOBITS ? 'b' : 'd';
        // A capital letter marks a symbol that is not local, so a global function shows T and a
        // static one t.
        if (bind != STB_LOCAL) kind = static_cast<char>(kind - 'a' + 'A');
        int k = static_cast<int>(in);
        out.symbols.push_back({sym.st_value - lo[k], in == image::data, kind, name});
    }
    // Code comes before data, then order is by offset, and names settle ties so that aliases of
    // one address come out in a fixed order.
    std::stable_sort(out.symbols.begin(), out.symbols.end(),
                     [](const map_symbol& a, const map_symbol& b) {
                         if (a.data != b.data) return !a.data;
                         if (a.offset != b.offset) return a.offset < b.offset;
                         return a.name < b.name;
                     });
    return out;
}

// Writes one line per symbol, such as "00000040 T main". The buffer holds only the fixed-width
// part; the name is appended apart, so its length is not limited.
std::string map_text(const std::vector<map_symbol>& symbols) {
    std::string text;
    char line[32];
    for (const map_symbol& s : symbols) {
        std::snprintf(line, sizeof line, "%08x %c ", s.offset, s.kind);
        text += line;
        text += s.name;
        text += '\n';
    }
    return text;
}
