/*
 * Turns the bytes read from the application file into one unpacked container in the same buffer
 * and returns where its data ends. Data with a packed header goes through the staging buffer
 * first. The result must pass the container check, and a short packed container is then unpacked
 * once more, so one file can take both steps. After either step the slack behind the new end is
 * zeroed, because older bytes may still lie there.
 */
#include "host/app_data.h"

#include <cstring>
#include <vector>

#include "api/trace.h"
#include "loader/short_packed_form.h"
#include "loader/v01_container.h"
#include "packed/packed.h"
#include "platform/process_end.h"

namespace {

// The short packed form: the whole method 0x89 stream is rebuilt and unpacked behind the
// container's first two bytes.
uint8_t* unpack_short_form(uint8_t* file_buf, uint8_t* end) {
    std::vector<uint8_t> stream;
    uint32_t unpacked = 0;
    switch (rebuild_short_form_stream(file_buf, static_cast<size_t>(end - file_buf), stream,
                                      unpacked)) {
        case short_form_status::unknown_format:
            fatal_line("Unknown .v01 format");
        case short_form_status::broken_format:
            fatal_line("Broken .v01 format");
        case short_form_status::ok:
            break;
    }
    // The output starts two bytes into the buffer, which leaves 0x100000 - 2 = 1048574 bytes for
    // it.
    if (unpacked > file_buf_size - 2)
        fatal("trob: the application unpacks to %u bytes; at most %u fit\n", unpacked,
              file_buf_size - 2);
    // Read before unpacking, which writes from file_buf + 2 on and can replace this byte.
    uint8_t selector = file_buf[3];
    if (unpack_packed(stream.data(), file_buf + 2, stream.size()) != 0)
        fatal_line("Broken .v01 format");
    trace_startup("form: short packed, selector 0x%02x, %zu bytes unpack to %u", selector,
                  static_cast<size_t>(end - file_buf), unpacked + 2);
    return file_buf + 2 + unpacked;
}

}  // namespace

uint8_t* prepare_app_data(uint8_t* file_buf, uint32_t length, uint8_t* staging) {
    uint8_t* end = file_buf + length;
    int32_t size = unpacked_size(file_buf, length);
    bool packed = size >= 1;
    if (packed) {
        if (static_cast<uint32_t>(size) > file_buf_size)
            fatal("trob: the application unpacks to %d bytes; at most %u fit\n", size,
                  file_buf_size);
        if (unpack_packed(file_buf, staging, length) == 0) {
            trace_startup("form: packed, method 0x%02x, %u bytes unpack to %d", file_buf[0], length,
                          size);
            std::memcpy(file_buf, staging, static_cast<uint32_t>(size));
            end = file_buf + size;
            std::memset(end, 0, buffer_slack);
        } else {
            // Unpacking wrote only to staging, so file_buf and end are unchanged and the container
            // check below judges the bytes as they were read.
            trace_startup("form: packed, method 0x%02x, does not unpack", file_buf[0]);
        }
    }
    const size_t data_size = static_cast<size_t>(end - file_buf);
    if (!v01_format::is_container(file_buf, data_size)) fatal_line("Not VELTRA01 file.");
    if (v01_format::is_short_packed(file_buf, data_size)) {
        end = unpack_short_form(file_buf, end);
        std::memset(end, 0, buffer_slack);
    } else if (!packed) {
        trace_startup("form: plain, %u bytes", length);
    }
    return end;
}
