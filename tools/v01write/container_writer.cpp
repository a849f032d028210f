/*
 * Builds application files in memory, in a short form written straight through and a long form
 * collected record by record in a long_form_writer. The open section gathers its sub-records in a
 * stream of its own, because their count has to precede them; closing it moves both into the
 * record stream. The section index and filter switch held in the writer decide how later byte runs
 * and fixups are encoded, so flags must come before the code they affect, and finish comes last.
 */
#include "v01write/container_writer.h"

#include <stdexcept>

#include "loader/rjc.h"

using namespace v01_format;

namespace {

// The encoding direction of the filter over a whole image, as the loader undoes it.
void encode_filter(std::vector<uint8_t>& image) {
    if (!image.empty())
        rjc(image.data(), image.data() + image.size(), 0, 0, static_cast<int32_t>(image.size()), 1);
}

}  // namespace

// Encodes a copy and runs the filter back over it, taking the count from that second pass; `image`
// itself stays as it was.
uint32_t filter_warnings_on_load(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> stored = image;
    encode_filter(stored);
    if (stored.empty()) return 0;
    return rjc(stored.data(), stored.data() + stored.size(), 0, 0,
               static_cast<int32_t>(stored.size()), 0)
        .warnings;
}

std::vector<uint8_t> write_container(const nibble_writer& header) {
    std::vector<uint8_t> out = {magic[0], magic[1]};
    out.insert(out.end(), header.bytes.begin(), header.bytes.end());
    return out;
}

std::vector<uint8_t> write_short_form(const short_form_app& app) {
    if (app.reg32_init.size() > 2)
        throw std::invalid_argument("write_short_form: at most two reg32-init values");
    nibble_writer w;
    // A zero stands where the long form has its record count.
    w.put_number(0);
    // The count replaces whatever the caller set in these bits: flags 1 with two values gives 1 |
    // 2 << 3 = 17.
    const uint32_t inits = static_cast<uint32_t>(app.reg32_init.size()) << flag_reg32_shift;
    w.put_number((app.flags & ~flag_reg32_mask) | inits);
    for (uint32_t v : app.reg32_init) w.put_number(v);
    w.align();
    std::vector<uint8_t> out = write_container(w);

    // The loader filters the image with the call prefix, so the prefix takes part here too;
    // the filter never changes the bytes FF 16 at the start.
    const size_t prefix = (app.flags & flag_call_prefix) ? 2 : 0;
    std::vector<uint8_t> image;
    if (prefix) image = {0xFF, 0x16};
    image.insert(image.end(), app.code.begin(), app.code.end());
    if (!(app.flags & flag_no_filter)) encode_filter(image);
    // The prefix only took part in the filtering and is not stored.
    out.insert(out.end(), image.begin() + prefix, image.end());
    return out;
}

nibble_writer& add_record(long_form_writer& w) {
    // Closing first puts the section's record ahead of the new one.
    if (w.section_open) end_section(w);
    ++w.record_count;
    return w.records;
}

nibble_writer& add_subrecord(long_form_writer& w) {
    if (!w.section_open) throw std::logic_error("add_subrecord: no section is open");
    ++w.section_items;
    return w.section;
}

void put_flags(long_form_writer& w, uint32_t flags) {
    nibble_writer& r = add_record(w);
    r.put_number(rec_flags);
    r.put_number(flags);
    // Affects only byte runs added from here on.
    w.filter_on = (flags & flag_no_filter) == 0;
}

void begin_section(long_form_writer& w) {
    if (w.section_open) end_section(w);
    w.section_open = true;
    w.section = {};
    w.section_items = 0;
    // Starts at -1, so the first section is 0; after put_section_index it counts on from that
    // index.
    ++w.section_index;
}

void end_section(long_form_writer& w) {
    if (!w.section_open) return;
    w.section_open = false;
    ++w.record_count;
    w.records.put_number(rec_section);
    w.records.put_number(w.section_items);
    w.records.append(w.section);
}

void put_section_index(long_form_writer& w, int32_t index) {
    nibble_writer& s = add_subrecord(w);
    s.put_number(sub_index);
    s.put_number(static_cast<uint32_t>(index));
    w.section_index = index;
}

void put_entry(long_form_writer& w, uint32_t offset) {
    nibble_writer& s = add_subrecord(w);
    s.put_number(sub_entry);
    s.put_number(offset);
}

void put_byte_run(long_form_writer& w, const std::vector<uint8_t>& bytes) {
    // The length is stored in half bytes, so twice the size must stay within 31 bits.
    if (bytes.size() > 0x7FFFFFFF / 2) throw std::invalid_argument("put_byte_run: run too long");
    nibble_writer& s = add_subrecord(w);
    s.put_number(sub_byte_run);
    s.put_number(static_cast<uint32_t>(2 * bytes.size()));
    if (w.section_index == 0 && w.filter_on) {
        std::vector<uint8_t> stored = bytes;
        encode_filter(stored);
        s.put_bytes(stored);
    } else {
        s.put_bytes(bytes);
    }
}

void put_fixups(long_form_writer& w, const fixup_list& list) {
    nibble_writer& s = add_subrecord(w);
    s.put_number(sub_fixups);
    // The base counts as one item besides the positions.
    s.put_number(static_cast<uint32_t>(list.positions.size() + 1));
    s.put_number(list.base);
    // Deltas count from the end of the previous patched word: 4 bytes in the code section, one
    // word in the data section.
    const uint32_t step = w.section_index == 0 ? 4 : 1;
    // Code positions 3 and 10 are stored as 3 and 10 - 7 = 3. Positions must ascend by at least
    // `step`, or the unsigned difference wraps.
    uint32_t next = 0;
    for (uint32_t position : list.positions) {
        s.put_number(position - next);
        next = position + step;
    }
}

std::vector<uint8_t> finish(long_form_writer& w) {
    end_section(w);
    nibble_writer header;
    header.put_number(w.record_count);
    header.append(w.records);
    return write_container(header);
}

std::vector<uint8_t> write_long_form(const long_form_app& app) {
    long_form_writer w;
    if (app.flags != 0) put_flags(w, app.flags);
    begin_section(w);
    if (app.entry != 0) put_entry(w, app.entry);
    put_byte_run(w, app.code);
    for (const fixup_list& list : app.code_fixups) put_fixups(w, list);
    // Fixups alone also open the data section, with a run of length 0.
    if (!app.data.empty() || !app.data_fixups.empty()) {
        begin_section(w);
        put_byte_run(w, app.data);
        for (const fixup_list& list : app.data_fixups) put_fixups(w, list);
    }
    return finish(w);
}
