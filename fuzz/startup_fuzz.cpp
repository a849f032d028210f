// The start-up path on an arbitrary application file: the container test, the packed and short
// packed forms, then the header loader into the mapped regions. The code is not run.
//
// The input is the file's content; like start-up, only its first v01_format::max_file_size bytes
// count. The file buffer is a heap block of exactly the size start-up allocates, so that a read or
// write past it is caught.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_targets.h"
#include "host/app_data.h"
#include "loader/app_header.h"
#include "platform/app_memory.h"

int fuzz_startup(const uint8_t* data, size_t size) {
    fuzz_host::reset();
    uint32_t length =
        size < v01_format::max_file_size ? static_cast<uint32_t>(size) : v01_format::max_file_size;
    auto* file_buf = static_cast<uint8_t*>(std::calloc(file_buf_size + buffer_slack, 1));
    if (length) std::memcpy(file_buf, data, length);

    fuzz_host::run([&] {
        uint8_t* end = prepare_app_data(file_buf, length, regions.code_buf);
        if (end < file_buf + 2 || end > file_buf + file_buf_size) std::abort();
        launch_block block{};
        nibble_reader r;
        reader_init(r, file_buf + 2, end);
        loaded_header h = load_header(r, end, regions.code_buf, regions.app_mem, block);
        // A header that loads leaves an entry inside a code image that fits its buffer.
        if (h.code_size == 0 || h.code_size > code_buf_size || h.entry >= h.code_size) std::abort();
    });
    std::free(file_buf);
    return 0;
}
