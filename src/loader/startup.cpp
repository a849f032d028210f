/*
 * Takes the command line to a running application: host_main parses the host's options, finds and
 * reads the file, has prepare_app_data unpack it in place, then loads the header and launches. The
 * data passes through up to two unpacking steps, a general one and then the short form, before the
 * header reader sees it. Failures on the way print a message and end the process. The order
 * matters, since the launch block must exist before the header loader writes register words into
 * it.
 */
#include "loader/startup.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/last_char.h"
#include "api/services.h"
#include "loader/app_header.h"
#include "loader/short_packed_form.h"
#include "options/option_table.h"
#include "packed/packed.h"
#include "platform/app_memory.h"
#include "platform/fault_report.h"
#include "platform/launch.h"
#include "platform/process_end.h"

uint32_t host_flags = 0;
int32_t app_argc = 0;
char** app_argv = nullptr;

namespace {

constexpr uint32_t path_buf_size = 0x10000;
constexpr uint32_t buffer_slack = 64;  // zeroed bytes behind the data for the reader's look-ahead
// The word at this offset receives the exit stub's address, and the word 4 bytes below it the
// entry address.
constexpr uint32_t stack_top_offset = 0xFFF90;
constexpr uint32_t edx_area_offset = 0x200000;

[[noreturn]] void banner() {
    std::puts("trob Ver 1.7\n\tCan't open app-file.");
    end_process(1);
}

// Opens a candidate name as a regular file; directories and other special files do not count.
FILE* open_regular(const char* name) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return nullptr;
    // Opening a directory for reading can succeed, so the type is checked on the opened stream
    // itself.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// The four candidates: the name, the name with ".v01", and both again in the host's directory.
FILE* find_app_file(const char* host_path, const char* name, char* path_buf) {
    // dir_len counts the last separator too: "/opt/x/trob" gives 7, which keeps "/opt/x/". Without
    // a separator it stays 0, and the second pass repeats the plain names.
    size_t dir_len = 0;
    for (size_t i = 0; host_path[i]; ++i)
        if (host_path[i] == '/' || host_path[i] == '\\') dir_len = i + 1;
    const char* suffixes[2] = {"", ".v01"};
    for (int in_host_dir = 0; in_host_dir < 2; ++in_host_dir) {
        for (const char* suffix : suffixes) {
            int n = std::snprintf(path_buf, path_buf_size, "%.*s%s%s",
                                  in_host_dir ? static_cast<int>(dir_len) : 0, host_path, name,
                                  suffix);
            // snprintf returns the length it needed, so a name that was cut off is skipped rather
            // than opened as some other file.
            if (n < 0 || static_cast<uint32_t>(n) >= path_buf_size) continue;
            if (FILE* f = open_regular(path_buf)) return f;
        }
    }
    return nullptr;
}

// The short packed form: the whole method 0x89 stream is rebuilt and unpacked behind 56 01.
uint8_t* unpack_short_form(uint8_t* file_buf, uint8_t* end) {
    // The stream is a separate copy of the packed bytes, which lets the unpacker overwrite
    // file_buf from byte 2 on.
    std::vector<uint8_t> stream;
    uint32_t unpacked = 0;
    switch (rebuild_short_form_stream(file_buf, static_cast<size_t>(end - file_buf), stream,
                                      unpacked)) {
        case short_form_status::unknown_format: fatal_line("Unknown .v01 format");
        case short_form_status::broken_format: fatal_line("Broken .v01 format");
        case short_form_status::ok: break;
    }
    if (unpacked > file_buf_size - 2)
        fatal("trob: the application unpacks to %u bytes; at most %u fit\n", unpacked,
              file_buf_size - 2);
    if (unpack_packed(stream.data(), file_buf + 2, stream.size()) != 0)
        fatal_line("Broken .v01 format");
    return file_buf + 2 + unpacked;
}

}  // namespace

// A size below 1 means the data is used as it stands. Otherwise it is unpacked into staging, which
// needs room for up to file_buf_size bytes, and copied back only on success; after a failure the
// bytes as read go on to the signature check.
uint8_t* prepare_app_data(uint8_t* file_buf, uint32_t length, uint8_t* staging) {
    uint8_t* end = file_buf + length;
    int32_t size = unpacked_size(file_buf, length);
    if (size >= 1) {
        if (static_cast<uint32_t>(size) > file_buf_size)
            fatal("trob: the application unpacks to %d bytes; at most %u fit\n", size,
                  file_buf_size);
        if (unpack_packed(file_buf, staging, length) == 0) {
            std::memcpy(file_buf, staging, static_cast<uint32_t>(size));
            end = file_buf + size;
            // Unpacked data can be shorter than the file was, which would leave old file bytes
            // behind the end. The slack lies beyond file_buf_size, so this fits even at the
            // largest size.
            std::memset(end, 0, buffer_slack);
        }
    }
    if (end - file_buf < 2 || file_buf[0] != 0x56 || file_buf[1] != 0x01)
        fatal_line("Not VELTRA01 file.");
    if (end - file_buf >= 3 && file_buf[2] == 0x70) {
        end = unpack_short_form(file_buf, end);
        std::memset(end, 0, buffer_slack);
    }
    return end;
}

namespace {
// Start-up's buffers, held until the process ends. Kept in process-wide variables: once the
// application runs, host code runs on another stack than start-up's.
uint8_t* held_file_buf = nullptr;
char* held_path_buf = nullptr;
}  // namespace

void host_main(int argc, char** argv) {
    // calloc also zeroes the slack, which covers a file that needs no unpacking.
    uint8_t* file_buf = held_file_buf =
        static_cast<uint8_t*>(std::calloc(file_buf_size + buffer_slack, 1));
    char* path_buf = held_path_buf = static_cast<char*>(std::malloc(path_buf_size));
    if (!file_buf || !path_buf || !map_app_regions()) {
        std::puts("trob: cannot allocate the application's memory");
        end_process(1);
    }
    const char* host_path = argc > 0 ? argv[0] : "";

    // Options end at the first argument without a leading dash; later ones belong to the
    // application. For "trob -noadc app -x", i stops at 2 and app_argc is 2.
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "-noadc") == 0) host_flags |= noadc_flag;
        // "-lc" is accepted and every other option is ignored.
    }
    if (i >= argc) banner();
    app_argc = argc - i;
    app_argv = argv + i;

    option_table_init();

    FILE* f = find_app_file(host_path, app_argv[0], path_buf);
    if (!f) banner();
    uint32_t length = static_cast<uint32_t>(std::fread(file_buf, 1, max_app_file_size, f));
    std::fclose(f);

    // The code buffer can serve as staging because load_header builds the code image there only
    // afterwards.
    uint8_t* end = prepare_app_data(file_buf, length, regions.code_buf);

    stub_addresses stubs;
    if (!prepare_launch(c_api, stubs)) {
        std::puts("trob: cannot allocate the host's service stack");
        end_process(1);
    }
    launch_block& block = *stubs.block;
    uint8_t* app_mem = regions.app_mem;
    // This assignment sets the whole block, so it must come before load_header, whose EAX and ECX
    // values it would otherwise erase.
    block = {stubs.api_entry,
             0,
             0,
             app_address(app_mem + edx_area_offset),
             app_address(regions.code_buf),
             app_address(app_mem + stack_top_offset),
             0,
             app_address(&block),
             0};

    nibble_reader r;
    // Reading starts behind the two signature bytes 56 01.
    reader_init(r, file_buf + 2, end);
    loaded_header loaded = load_header(r, end, regions.code_buf, app_mem, block);

    uint32_t entry = app_address(regions.code_buf) + loaded.entry;
    std::memcpy(app_mem + stack_top_offset - 4, &entry, 4);
    std::memcpy(app_mem + stack_top_offset, &stubs.exit_stub, 4);
    set_fault_code_range(app_address(regions.code_buf), loaded.code_size);
    set_fault_prelude(last_char_rule);
    launch(stubs);
}
