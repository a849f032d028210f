// The check value trob-pack stores with a packed stream (CRC-32 of the unpacked bytes, with the
// length of the body so that streams can follow one another), and the reading of a file of
// streams back. docs/packed-check.md gives the exact layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "packed/packed_header.h"

// CRC-32 as in gzip and PNG (reflected polynomial 0xEDB88320, initial and final XOR all ones),
// continued from `crc` (0 to start).
uint32_t check_crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// Where a stream keeps its check value.
enum class check_place { none, extra_field, trailer };

// Adds the check value `crc` to a complete packed stream as an encoder wrote it (nothing in
// the extra field, the coder's flush written whole): in the extra field when the method and
// window allow one, else in a trailer behind the stream.
void add_check(std::vector<uint8_t>& stream, uint32_t crc);

// Adds check values to packed streams on their way from an encoder to `out`, one stream after
// another: give each stream's unpacked bytes to input(), its packed bytes to write() as they
// come, and call end_stream() after its last byte. A stream with room for an extra field is
// held until its end (at most 8 MiB of input); one without passes through at once, with
// parameter bit 6 set in its header and the trailer written behind it.
struct check_writer {
    std::function<bool(const uint8_t* data, size_t size)> out;

    void input(const uint8_t* data, size_t size);
    bool write(const uint8_t* data, size_t size);
    bool end_stream();

    enum class state { header, passing, holding };
    state at = state::header;
    uint32_t crc = 0;
    std::vector<uint8_t> held;
    uint64_t body = 0;  // bytes of the body passed on
    bool trailer = false;
    // The largest match distance of the streams, when the encoder bounds it (0: not known); a
    // trailer then records it, so that they can be unpacked with a window of that size.
    uint32_t reach = 0;
};

// One stream of a file, as read from its header and check.
struct stream_info {
    size_t offset = 0;     // where the stream starts in the file
    packed_fields fields;  // offsets relative to `offset`
    check_place place = check_place::none;
    bool check_missing = false;  // the header announces a trailer that is not there
    bool unknown_kind = false;   // an extra field of this tool's size holds another kind
    bool truncated = false;      // the stored length runs past the end of the data
    uint32_t crc = 0;
    size_t body_length = 0;  // bytes of the body from fields.body_at; 0 when not known
    size_t length = 0;       // the whole stream with its trailer, when body_length is known
    size_t trailer = 0;      // bytes of the trailer, when there is one
    uint32_t reach = 0;      // largest match distance the trailer records; 0 when none
};

// Reads the stream at `offset` of `size` bytes: header, fields and check. False, with the
// reason, when no packed header starts there.
bool read_stream(const uint8_t* data, size_t size, size_t offset, stream_info& s, std::string& why);

// The check value `s` stores for unpacked bytes whose CRC-32 is `crc`.
uint32_t stored_check(const stream_info& s, uint32_t crc);

// Whether a trailer of a body of `body` bytes starts at `t` (`avail` bytes there); fills in the
// check of `s` when it does.
bool read_trailer(const uint8_t* t, size_t avail, uint64_t body, stream_info& s);

// The first trailer in the n bytes of `data`, whose first byte lies `at` bytes behind the
// start of the body: its offset in `data`, with the check filled in, or no_trailer.
constexpr size_t no_trailer = ~size_t{0};
size_t find_trailer(const uint8_t* data, size_t n, uint64_t at, stream_info& s);

// Offsets after `from` where another packed header begins, in order: the places where a stream
// whose length is not stored may end.
std::vector<size_t> next_headers(const uint8_t* data, size_t size, size_t from);
