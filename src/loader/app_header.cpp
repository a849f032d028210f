/*
 * Decodes the container's header from a stream of nibbles and builds the code and data images from
 * it. The first number selects the form: zero means a short header followed by raw code, a
 * positive number counts the records of the long form. Long-form records share one state, in which
 * the current section decides whether a byte run or fixup goes to code or data. Sizes are checked
 * before bytes are stored, and bad input ends the process. Steps are reported to an optional
 * observer.
 */
#include "loader/app_header.h"

#include <cstring>

#include "loader/header_events.h"
#include "loader/rjc.h"
#include "loader/v01_container.h"
#include "platform/app_memory.h"
#include "platform/process_end.h"
#include "state/host_state.h"

using namespace v01_format;

// Null means that nobody listens, and report then returns at once.
header_observer header_events = nullptr;

namespace {

// Stored behind each piece of code, so that code running off its end returns.
constexpr uint8_t ret_opcode = 0xC3;

inline void report(const nibble_reader& r, header_event e) {
    if (!header_events) return;
    e.where = reader_bytepos(r);
    header_events(e);
}

[[noreturn]] void broken(const char* what) {
    fatal("Broken .v01 header: %s\n", what);
}

// Every number and record is followed by this check, so no part of the header is taken from
// beyond the data (the reader loads zeros there, which keeps the loops bounded).
inline void check_inside(const nibble_reader& r) {
    if (reader_overrun(r)) broken("it runs past the end of the file");
}

// Callers that need a count cast the result to int32_t; a negative count then makes their loops
// run zero times.
inline uint32_t number(nibble_reader& r) {
    uint32_t v = getnum(r);
    check_inside(r);
    return v;
}

// exit_newline is host state and outlives loading, while the filter setting matters only to the
// loader.
void apply_flags(uint32_t flags, bool& filter_on) {
    exit_newline = (flags & flag_no_exit_newline) ? 0 : 1;
    filter_on = (flags & flag_no_filter) == 0;
}

// Nibbles left before the reader's limit.
uint64_t nibbles_left(const nibble_reader& r) {
    const uint8_t* p = reader_bytepos(r);
    // The reader can stand beyond the limit after look-ahead, and the subtraction below would then
    // go wrong.
    if (p > r.limit) return 0;
    // An odd count means the low nibble of the byte before p is still unread.
    return 2 * static_cast<uint64_t>(r.limit - p) + (r.count & 1);
}

// Reads n bytes, two nibbles each, high nibble first. The caller has checked that they lie
// before the limit. Whole bytes come straight from the source once the ring is drained.
void read_byte_run(nibble_reader& r, uint8_t* out, uint32_t n) {
    reader_refill(r);
    while (n > 0 && r.count >= 2) {
        *out++ = static_cast<uint8_t>(peek_nibble(r, 0) << 4 | peek_nibble(r, 1));
        consume_nibbles(r, 2);
        --n;
    }
    if (n == 0) return;
    const uint8_t* src = r.cursor;
    if (r.count == 0) {
        std::memcpy(out, src, n);
    } else {
        // One nibble is pending: every output byte straddles two source bytes.
        uint8_t high = r.ring[r.read_pos];
        // With 5 pending and the source bytes 0x12 0x34, the output is 0x51 0x23 and 4 stays
        // pending.
        for (uint32_t i = 0; i < n; ++i) {
            out[i] = static_cast<uint8_t>(high << 4 | src[i] >> 4);
            high = src[i] & 15;
        }
        r.ring[r.read_pos] = high;  // the low nibble of the last byte taken stays pending
    }
    // Both branches use up n source bytes; the number of pending nibbles, 0 or 1, does not change.
    r.cursor = src + n;
}

// What the long form's records hand on to each other. The sizes are also the offsets at which the
// next run is stored, and filter_on holds until another flags record changes it.
struct long_form_state {
    uint8_t* code_buf;
    uint8_t* data_image;
    uint32_t code_size = 0;
    uint32_t data_size = 0;
    uint32_t entry = 0;
    // Starts at -1 because read_section increments it first: section 0 is code, section 1 is data,
    // and others have no image.
    int32_t section = -1;
    bool filter_on = true;
};

// Appends one run to the image of the current section. A count of 6 nibbles gives 3 bytes, and
// code_size grows by 4 because of the RET behind them; entry and fixup offsets must count that
// extra byte. A count of zero or less still adds the RET or the padding.
void add_byte_run(nibble_reader& r, long_form_state& s) {
    int32_t nibbles = static_cast<int32_t>(number(r));
    if (s.section != 0 && s.section != 1) {
        // No destination: skipped like any other nibble run of the item grammar.
        if (nibbles > 0) skip_nibbles(r, static_cast<uint32_t>(nibbles));
        check_inside(r);
        return;
    }
    if (nibbles > 0 && (nibbles & 1)) broken("byte run of an odd nibble count");
    uint32_t bytes = nibbles > 0 ? static_cast<uint32_t>(nibbles) / 2 : 0;
    // read_byte_run does not check the limit itself, so this must come before it. The product is
    // taken in 64 bits so that it cannot wrap.
    if (2 * static_cast<uint64_t>(bytes) > nibbles_left(r))
        broken("it runs past the end of the file");
    if (s.section == 0) {
        if (static_cast<uint64_t>(s.code_size) + bytes + 1 > code_buf_size)
            broken("the code image does not fit in 1 MiB");
        uint8_t* run = s.code_buf + s.code_size;
        read_byte_run(r, run, bytes);
        uint32_t rewritten = 0;
        // The filter sees this run alone, before its RET is stored. Fixups cannot reach the run
        // yet, as they are bounded by code_size, which grows only below; so the filter works on
        // the bytes as they came from the file.
        if (s.filter_on) {
            rjc_counts c = rjc(run, run + bytes, 0, 0, static_cast<int32_t>(bytes), 0);
            print_rjc_warnings(c.warnings);
            rewritten = c.rewritten;
        }
        run[bytes] = ret_opcode;
        report(r, {header_event_kind::byte_run, 0, bytes, s.code_size, rewritten, s.filter_on});
        s.code_size += bytes + 1;
    } else {
        if (static_cast<uint64_t>(s.data_size) + bytes + data_run_padding > data_image_room)
            broken("the data image does not fit in 1 MiB");
        uint8_t* run = s.data_image + s.data_size;
        read_byte_run(r, run, bytes);
        std::memset(run + bytes, 0, data_run_padding);
        report(r, {header_event_kind::byte_run, 1, bytes, s.data_size});
        s.data_size += bytes + data_run_padding;
    }
}

uint32_t load_word(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

// Copies through memcpy because a fixup offset in the code need not be aligned. The sum wraps
// modulo 2^32.
void add_word(uint8_t* p, uint32_t value) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    word += value;
    std::memcpy(p, &word, 4);
}

// Adds an image's address to words of the current section. The selector picks the address to add,
// the section picks the image to patch, and the two are independent, so code can refer to data.
// The count includes the selector: 1 means no words to patch.
void apply_fixups(nibble_reader& r, long_form_state& s) {
    int32_t count = static_cast<int32_t>(number(r));
    if (count < 1) broken("fixup list without a base");
    uint32_t selector = number(r);
    if (selector > 1) fatal_line("error");
    uint32_t base = selector == 0 ? app_address(s.code_buf) : app_address(s.data_image);
    if (count > 1 && s.section != 0 && s.section != 1) fatal_line("error-1");
    report(r, {header_event_kind::fixup_list, static_cast<uint32_t>(s.section), selector, 0,
               static_cast<uint32_t>(count - 1)});
    uint32_t pos = 0;
    for (int32_t i = 1; i < count; ++i) {
        // Each position is a distance from the end of the word patched before. In code, distances
        // 5 and 3 patch offsets 5 and 5 + 4 + 3 = 12; in data, 2 and 0 patch words 2 and 3, at
        // byte offsets 8 and 12.
        pos += number(r);
        if (s.section == 0) {
            // Byte offset of the patched word.
            if (static_cast<uint64_t>(pos) + 4 > s.code_size)
                broken("fixup outside the code image");
            add_word(s.code_buf + pos, base);
            report(r, {header_event_kind::fixup, 0, load_word(s.code_buf + pos), pos});
            pos += 4;
        } else {
            // Word index of the patched word.
            if (4 * (static_cast<uint64_t>(pos) + 1) > s.data_size)
                broken("fixup outside the data image");
            uint8_t* word = s.data_image + 4 * static_cast<uint64_t>(pos);
            add_word(word, base);
            report(r, {header_event_kind::fixup, 1, load_word(word), 4 * pos});
            pos += 1;
        }
    }
}

// Moves on to the next section and carries out its items. The number is counted from the current
// one, so after an index item with 4 the next section record opens section 5.
void read_section(nibble_reader& r, long_form_state& s) {
    ++s.section;
    int32_t items = static_cast<int32_t>(number(r));
    report(r, {header_event_kind::section, static_cast<uint32_t>(s.section),
               static_cast<uint32_t>(items)});
    for (int32_t i = 0; i < items; ++i) {
        switch (number(r)) {
            case sub_none:
                break;
            case sub_index:
                s.section = static_cast<int32_t>(number(r));
                report(r, {header_event_kind::section_index, 0, static_cast<uint32_t>(s.section)});
                break;
            case sub_ignored:
                number(r);
                break;
            case sub_entry: {
                uint32_t entry = number(r);
                // Entries of other sections are only reported. The last one in section 0 counts,
                // and its range is checked after all records, since the code may still grow.
                if (s.section == 0) s.entry = entry;
                report(r, {header_event_kind::entry, static_cast<uint32_t>(s.section), entry});
                break;
            }
            case sub_byte_run:
                add_byte_run(r, s);
                break;
            case sub_fixups:
                apply_fixups(r, s);
                break;
            default:
                fatal_line("error-2");
        }
    }
}

loaded_header load_long_form(nibble_reader& r, int32_t records, uint8_t* code_buf,
                             uint8_t* app_mem) {
    long_form_state s;
    s.code_buf = code_buf;
    s.data_image = app_mem + data_image_offset;
    for (int32_t i = 0; i < records; ++i) {
        uint32_t code = number(r);
        switch (code) {
            case rec_none:
                report(r, {header_event_kind::record, code});
                break;
            case rec_flags: {
                uint32_t flags = number(r);
                apply_flags(flags, s.filter_on);
                report(r, {header_event_kind::record, code, flags});
                break;
            }
            case 4:
            case 5:
            case 8:
            case 9:
            case 10:
            case 11:
                // The number is read inside the argument, which is evaluated even without an
                // observer; without this call the reader would take the value for the next record
                // code.
                report(r, {header_event_kind::record, code, number(r)});
                break;  // read and ignored
            case rec_group: {
                int32_t items = static_cast<int32_t>(number(r));
                report(r, {header_event_kind::record, code, static_cast<uint32_t>(items)});
                for (int32_t k = 0; k < items; ++k) {
                    skip_item(r);
                    check_inside(r);
                }
                break;
            }
            case rec_section:
                read_section(r, s);
                break;
            default:
                fatal_line("error-3");
        }
    }
    // Even an empty run leaves its RET, so a size of 0 means that no run went to section 0.
    if (s.code_size == 0) broken("no code to run");
    if (s.entry >= s.code_size) broken("entry offset outside the code image");
    return {s.entry, s.code_size};
}

// Loads a header of flags and up to two register values, behind which the rest of the data is
// code. No data image is filled.
loaded_header load_short_form(nibble_reader& r, const uint8_t* data_end, uint8_t* code_buf,
                              launch_block& block) {
    uint32_t flags = number(r);
    bool filter_on;
    apply_flags(flags, filter_on);
    report(r, {header_event_kind::short_form, 0, flags});
    // 0 sets no register, 1 sets eax, 2 sets eax and then ecx. The numbers are read in the
    // arguments of report, so these calls must stay in this order.
    uint32_t inits = (flags & flag_reg32_mask) >> flag_reg32_shift;
    if (inits == 3) fatal_line("reg32-init: internal error");
    if (inits >= 1) report(r, {header_event_kind::reg32_init, 0, block.eax = number(r)});
    if (inits == 2) report(r, {header_event_kind::reg32_init, 1, block.ecx = number(r)});

    // Raw code starts on a whole byte; if an odd nibble is still pending, it is dropped.
    const uint8_t* p = reader_bytepos(r);
    if (p > data_end) broken("it runs past the end of the file");
    r.cursor = p;  // the reader is done with; keep it consistent at the raw code
    r.count = 0;
    r.write_pos = r.read_pos;

    uint32_t prefix = (flags & flag_call_prefix) ? 2 : 0;
    uint64_t raw = static_cast<uint64_t>(data_end - p);
    // The limit counts the prefix, the raw bytes and the RET. With a prefix and 10 raw bytes, size
    // is 12 and the returned code size is 13.
    if (prefix + raw + 1 > code_buf_size) broken("the code image does not fit in 1 MiB");
    uint32_t size = prefix + static_cast<uint32_t>(raw);
    if (prefix) code_buf[0] = 0xFF, code_buf[1] = 0x16;  // CALL [ESI]: a call of api_entry
    std::memcpy(code_buf + prefix, p, raw);
    uint32_t rewritten = 0;
    if (filter_on) {
        rjc_counts c = rjc(code_buf, code_buf + size, 0, 0, static_cast<int32_t>(size), 0);
        print_rjc_warnings(c.warnings);
        rewritten = c.rewritten;
    }
    code_buf[size] = ret_opcode;
    report(r, {header_event_kind::raw_code, 0, static_cast<uint32_t>(raw), prefix, rewritten,
               filter_on});
    // Entry 0 is the start of the buffer, so the CALL prefix runs first when there is one.
    return {0, size + 1};
}

}  // namespace

// Needs a block that is already filled in, because the short form overwrites its eax and ecx. The
// long form leaves the block alone.
loaded_header load_header(nibble_reader& r, const uint8_t* data_end, uint8_t* code_buf,
                          uint8_t* app_mem, launch_block& block) {
    std::memset(app_mem, 0, 32);
    int32_t records = static_cast<int32_t>(number(r));
    if (records == 0) return load_short_form(r, data_end, code_buf, block);
    if (records < 0) {
        report(r, {header_event_kind::no_records, 0, static_cast<uint32_t>(records)});
        broken("no code to run");
    }
    report(r, {header_event_kind::long_form, 0, static_cast<uint32_t>(records)});
    return load_long_form(r, records, code_buf, app_mem);
}
