// Unpacking a file of packed streams one after another, each verified against its check value,
// into memory that is committed only as the decoder writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack/packed_check.h"

// Receives each stream's unpacked bytes in order; false (with the reason) stops unpacking.
using unpack_sink = std::function<bool(const uint8_t* data, size_t size, std::string& why)>;

struct unpack_result {
    size_t streams = 0;
    uint64_t unpacked = 0;
    size_t unchecked = 0;  // streams that carry no check value
    std::string warning;   // trailing bytes that are no stream, when there are
};

// Unpacks every stream of `data`, or a short packed application (56 01 70) as one. False,
// with a one-line reason, when the data is not packed, is damaged, or the sink fails; what
// the sink was given before stays given.
bool unpack_all(const uint8_t* data, size_t size, bool ignore_check, const unpack_sink& sink,
                unpack_result& result, std::string& why);

// Unpacks every stream of the regular file `fd` of `size` bytes as unpack_all does, reading it
// in pieces: a method 0x89 stream with a trailer is decoded a piece at a time, holding only the
// window its trailer records (or its whole output when it records none), and its output
// reaches the sink before its check is compared. `progress`, when given, learns the bytes of
// the file read so far.
bool unpack_file(int fd, uint64_t size, bool ignore_check, const unpack_sink& sink,
                 unpack_result& result, std::string& why,
                 const std::function<void(uint64_t)>& progress = {});

// The streams of `data` as -l shows them: header fields, check and length (up to the next
// header or the end when the length is not stored).
struct listed_stream {
    stream_info info;
    size_t packed = 0;                // bytes of the stream in the file
    int variant = -1;                 // method 0x89 only
    std::vector<uint8_t> properties;  // method 0x89: the property block's bytes
    bool app_short = false;
};
bool list_streams(const uint8_t* data, size_t size, std::vector<listed_stream>& out,
                  std::string& why, std::string& warning);
// list_streams of the regular file `fd` of `size` bytes, reading the headers and looking for
// the trailers a piece at a time; a stream of unknown length is listed from the rest of the
// file, read whole.
bool list_file(int fd, uint64_t size, std::vector<listed_stream>& out, std::string& why,
               std::string& warning);
