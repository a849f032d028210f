// Finding the application file by the name it was given.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr uint32_t path_buf_size = 0x10000;

// The first of four candidates that opens as a regular file: the name, the name with ".v01",
// and both again in the host's directory (that of `host_path`). `path_buf` (path_buf_size
// bytes) receives the name tried last. Null when none opens.
FILE* find_app_file(const char* host_path, const char* name, char* path_buf);
