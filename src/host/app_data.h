// The application file's bytes made ready for the header loader: packed data unpacked, the
// short packed form rebuilt and unpacked, the container's first bytes checked.
#pragma once
#include <cstdint>

#include "loader/v01_container.h"

constexpr uint32_t file_buf_size = 0x100000;
constexpr uint32_t buffer_slack = 64;  // zeroed bytes behind the data for the reader's look-ahead

// Returns the end of the data inside `file_buf` (file_buf_size + buffer_slack bytes, `length`
// of them read from the file, at most v01_format::max_file_size); `staging` holds at least
// file_buf_size bytes. Ends the process with the format messages for data that is not a usable
// application.
uint8_t* prepare_app_data(uint8_t* file_buf, uint32_t length, uint8_t* staging);
