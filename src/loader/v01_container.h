// The VELTRA01 container's facts, for the loader, start-up, the writers and the packer: the
// first bytes, the size the host reads, the flags bits, and the record codes of the long form.
#pragma once
#include <cstddef>
#include <cstdint>

#include "state/bit_names.h"

namespace v01_format {

// Every application file begins with these two bytes; the short packed form adds a third.
constexpr uint8_t magic[2] = {0x56, 0x01};
constexpr uint8_t short_packed_mark = 0x70;

// The host reads at most this many bytes of an application file, packed or plain.
constexpr uint32_t max_file_size = 0xFFFF0;

constexpr bool is_container(const uint8_t* data, size_t size) {
    return size >= 2 && data[0] == magic[0] && data[1] == magic[1];
}
constexpr bool is_short_packed(const uint8_t* data, size_t size) {
    return is_container(data, size) && size >= 3 && data[2] == short_packed_mark;
}

// Flags number bits. In the short form bits 3 and 4 count the initial register values.
constexpr uint32_t flag_call_prefix = 1;  // short form: the code begins with a call of api_entry
constexpr uint32_t flag_no_exit_newline = 2;
constexpr uint32_t flag_no_filter = 4;
constexpr uint32_t flag_reg32_shift = 3;
constexpr uint32_t flag_reg32_mask = 3u << flag_reg32_shift;
// The bits that are flags (bits 3 and 4 are a count, shown in hex).
constexpr bit_name flag_names[] = {{flag_call_prefix, "call-prefix"},
                                   {flag_no_exit_newline, "no-exit-newline"},
                                   {flag_no_filter, "no-filter"}};

// Record codes of the long form.
enum : uint32_t {
    rec_none = 0,
    rec_flags = 3,
    rec_group = 12,
    rec_section = 13,
};
// Sub-record codes of a section.
enum : uint32_t {
    sub_none = 0,
    sub_index = 1,
    sub_ignored = 2,
    sub_entry = 4,
    sub_byte_run = 20,
    sub_fixups = 25,
};

}  // namespace v01_format

// v01_format::max_file_size as messages print it, for joining with other literals.
#define V01_MAX_FILE_SIZE_TEXT "1048560"
static_assert(v01_format::max_file_size == 1048560, "V01_MAX_FILE_SIZE_TEXT must match");
