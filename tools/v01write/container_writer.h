// Writers of VELTRA01 application files: the short header form (flags, initial registers and
// the raw code) and the long form (records with sections, byte runs and fixup lists). Code is
// stored through the relative-jump filter, as the loader expects, unless the flags switch it
// off; the loader then builds exactly the images given here.
#pragma once
#include <cstdint>
#include <vector>

#include "loader/v01_container.h"
#include "v01write/nibble_writer.h"

// The container's first two bytes and the header stream; the stream's last half byte is padded with
// 0.
std::vector<uint8_t> write_container(const nibble_writer& header);

struct short_form_app {
    std::vector<uint8_t> code;         // the image as it runs, after the call prefix if any
    uint32_t flags = 0;                // bits 0 to 2; bits 3-4 are set from reg32_init
                                       // (v01_format::flag_*)
    std::vector<uint32_t> reg32_init;  // at most 2: the initial EAX, then ECX
};
std::vector<uint8_t> write_short_form(const short_form_app& app);

// How many lines "rjc: warning: extend convert enabled" the loader prints for a code image
// stored through the filter: once for each operand whose decoded value is 0. `image` is the code
// as the loader filters it (in the short form with the call prefix, when there is one).
uint32_t filter_warnings_on_load(const std::vector<uint8_t>& image);

struct fixup_list {
    uint32_t base;                    // 0: add the code image's address; 1: the data image's
    std::vector<uint32_t> positions;  // in the code section byte offsets, in the data section
                                      // word indices; ascending
};

struct long_form_app {
    std::vector<uint8_t> code;  // section 0, one byte run
    std::vector<uint8_t> data;  // section 1, one byte run; no data section when empty
    uint32_t entry = 0;
    uint32_t flags = 0;  // bits 1 and 2, written as a flags record first when not 0
    std::vector<fixup_list> code_fixups;
    std::vector<fixup_list> data_fixups;
};
std::vector<uint8_t> write_long_form(const long_form_app& app);

// A long-form header built record by record, in stream order, for layouts the plain
// description above does not cover. It follows the loader's section index and filter switch,
// so that byte runs of section 0 are filtered exactly when the loader undoes the filter.
struct long_form_writer {
    nibble_writer records;  // the records after the record count
    uint32_t record_count = 0;
    nibble_writer section;  // sub-records of the open section
    uint32_t section_items = 0;
    bool section_open = false;
    int32_t section_index = -1;
    bool filter_on = true;
};
// Counts one record (closing an open section first) and returns the stream for its code and
// payload.
nibble_writer& add_record(long_form_writer& w);
// Counts one sub-record of the open section and returns the stream for its code and payload.
nibble_writer& add_subrecord(long_form_writer& w);
void put_flags(long_form_writer& w, uint32_t flags);  // record 3
void begin_section(long_form_writer& w);              // record 13, the next section index
void end_section(long_form_writer& w);
void put_section_index(long_form_writer& w, int32_t index);  // sub-record 1
void put_entry(long_form_writer& w, uint32_t offset);        // sub-record 4
// Sub-record 20 with the bytes as the loader should place them.
void put_byte_run(long_form_writer& w, const std::vector<uint8_t>& bytes);
void put_fixups(long_form_writer& w, const fixup_list& list);  // sub-record 25
// The whole file: the first two bytes, the record count and the records (an open section is
// closed).
std::vector<uint8_t> finish(long_form_writer& w);
