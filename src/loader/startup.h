// The host's start-up: host options, finding and reading the application file, unpacking it,
// loading its header and entering its code.
#pragma once
#include <cstdint>

constexpr uint32_t noadc_flag = 2;  // files opened for reading are not unpacked
constexpr uint32_t usage_flag = 4;  // "-usage" was given

extern uint32_t host_flags;
extern int32_t app_argc;    // the application's name and its arguments
extern char** app_argv;     // the application's name; its arguments follow

constexpr uint32_t file_buf_size = 0x100000;
constexpr uint32_t max_app_file_size = 0xFFFF0;

// Runs the host; never returns.
[[noreturn]] void host_main(int argc, char** argv);

// The application file, as read and unpacked, ready for the header loader. Returns the end of
// the data inside `file_buf` (which must be `file_buf_size` bytes plus slack); ends the process
// with the format messages for data that is not a usable application.
uint8_t* prepare_app_data(uint8_t* file_buf, uint32_t length, uint8_t* staging);
