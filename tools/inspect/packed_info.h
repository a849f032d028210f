// The header fields of packed data, read without decoding the body.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "inspect/report_writer.h"

struct packed_info {
    uint8_t method = 0;
    uint32_t unpacked = 0;
    uint32_t param = 0;
    bool full_form = true;  // method 0x89: the parameter word's bit 0
    uint32_t window_exponent = 0;
    bool has_extra = false;
    uint32_t extra = 0;
    size_t body_offset = 0;  // the property block (0x89) or the LZ body
    // Method 0x89 property block.
    bool properties_ok = false;
    uint32_t variant = 0, lc = 0, lp = 0, pb = 0, flags = 0;
    std::string error;  // where the header goes wrong; empty when it reads
};

// Reads the fields after the 16-byte header of `size` bytes at `data` (which begin with one).
packed_info read_packed_info(const uint8_t* data, size_t size);

// Writes the fields, the packed and unpacked sizes, the ratio and the check value of the
// `size` bytes at `data`; `unpacked` holds what they unpack to, null when they do not. False
// when a stored check value does not match what they unpack to.
bool report_packed(report_writer& w, const packed_info& p, const uint8_t* data, size_t size,
                   const uint8_t* unpacked);
