// The application header: builds the code image and the data image from the nibble-coded
// header (short or long form), applies fixups, undoes the relative-jump filter and sets the
// initial registers the header carries.
#pragma once
#include <cstdint>

#include "loader/nibble_reader.h"
#include "platform/app_memory.h"
#include "platform/launch.h"

// The data image starts here in app_mem and must end before the area EDX points at.
constexpr uint32_t data_image_offset = app_mem_data_offset;
constexpr uint32_t data_image_room = app_mem_edx_offset - app_mem_data_offset;
// Zero bytes that follow every data byte run.
constexpr uint32_t data_run_padding = 32;

struct loaded_header {
    uint32_t entry;      // offset of the first instruction in the code image
    uint32_t code_size;  // bytes of the code image, RET bytes included
};

// Reads the header at the reader (started at byte 2 of the data, its limit the end of the data)
// into `code_buf` and `app_mem`; fills the EAX and ECX words of `block`. A header that breaks the
// format or does not fit the buffers ends the process with a message.
loaded_header load_header(nibble_reader& r, const uint8_t* data_end, uint8_t* code_buf,
                          uint8_t* app_mem, launch_block& block);
