// Packing from a reader to a sink with bounded memory: the input is read in pieces and only the
// window behind the parse (and what the parse looks ahead) is held, the output leaves as it is
// made. Input beyond what one packed stream holds becomes several streams back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack/encoder/method89_encoder.h"
#include "pack/encoder/packed_writer.h"

// Reads up to `cap` bytes into `buf`: returns the count, 0 at the end of the input, or -1 after
// an error, with errno set.
using pack_reader = std::function<ptrdiff_t(uint8_t* buf, size_t cap)>;
// Takes `size` packed bytes in order; returns false after an error, with errno set.
using pack_sink = std::function<bool(const uint8_t* data, size_t size)>;

constexpr uint64_t pack_size_unknown = ~uint64_t{0};

struct pack_stream_options {
    uint8_t method = packed_format::method_rc89;
    // Level and, for method 0x89, every other setting; m.threads threads parse one stream.
    method89_options m;
    // Bytes the reader delivers, when known beforehand (a regular file). Each stream's header
    // then leaves at once; otherwise a stream's packed bytes are held until its size is known,
    // unless the whole input turns out to fit in the first read.
    uint64_t size = pack_size_unknown;
    // Input bytes per method 0x89 stream; larger input continues in another stream.
    uint32_t stream_limit = varint_max;
    // Input after which re-tune planning (levels 7 to 9) settles its open points and codes
    // what it holds, which bounds the symbols it keeps; 0: 4 MiB.
    uint32_t tune_block = 0;
    // Whether empty input packs (into a stream of size 0) or fails with nothing written.
    bool empty_ok = true;
    // Optional: given each stream's input bytes in order, before the stream ends.
    std::function<void(const uint8_t* data, size_t size)> on_input;
    // Optional: called when a stream's last byte has gone to the sink; false stops packing.
    std::function<bool()> on_stream_end;
};

struct pack_stream_result {
    std::string error;           // empty on success
    bool output_failed = false;  // the error came from the sink
    uint64_t in = 0;             // bytes read
    uint64_t out = 0;            // bytes given to the sink
    uint32_t streams = 0;
};

// Packs everything `read` delivers with `opt` and gives the packed streams to `write`. Methods
// 0x83 and 0x85 take at most lz_max_input bytes, as one stream.
pack_stream_result pack_stream(const pack_reader& read, const pack_sink& write,
                               const pack_stream_options& opt);

// A reader over `size` bytes in memory, which must outlive it.
pack_reader pack_memory_reader(const uint8_t* data, size_t size);
// A reader of a file descriptor, retrying interrupted reads.
pack_reader pack_fd_reader(int fd);
// A sink appending to `out`, which must outlive it.
pack_sink pack_vector_sink(std::vector<uint8_t>& out);
// A sink writing to a file descriptor, retrying short and interrupted writes.
pack_sink pack_fd_sink(int fd);

// Threads that `threads` stands for in the parse of one stream: itself, or one per core for 0,
// at most 256.
uint32_t pack_thread_count(uint32_t threads);
