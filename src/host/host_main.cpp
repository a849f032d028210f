/*
 * Takes the process from its command line to the application's code. Options come first, since
 * they set up tracing, flags and confinement; then the file is found, read and unpacked, and its
 * header is loaded into the code and data regions. The launch block carries the start values and
 * the stack carries the entry address. Any failure on the way ends the process, so launch is
 * reached only with a complete image.
 */
#include "host/host_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/services.h"
#include "api/trace.h"
#include "host/app_data.h"
#include "host/app_file.h"
#include "host/host_options.h"
#include "loader/app_header.h"
#include "options/option_table.h"
#include "platform/app_memory.h"
#include "platform/app_symbols.h"
#include "platform/confinement.h"
#include "platform/fault_report.h"
#include "platform/launch.h"
#include "platform/process_end.h"
#include "state/host_state.h"

namespace {

constexpr uint32_t stack_top_offset = 0xFFF90;
constexpr uint32_t edx_area_offset = app_mem_edx_offset;

[[noreturn]] void banner() {
    std::puts("trob Ver 1.7\n\tCan't open app-file.");
    end_process(1);
}

// Start-up's buffers, held until the process ends. Kept in process-wide variables: once the
// application runs, host code runs on another stack than start-up's.
uint8_t* held_file_buf = nullptr;
char* held_path_buf = nullptr;

}  // namespace

void host_main(int argc, char** argv) {
    uint8_t* file_buf = held_file_buf =
        static_cast<uint8_t*>(std::calloc(file_buf_size + buffer_slack, 1));
    char* path_buf = held_path_buf = static_cast<char*>(std::malloc(path_buf_size));
    if (!file_buf || !path_buf || !map_app_regions()) {
        std::puts("trob: cannot allocate the application's memory");
        end_process(1);
    }
    const char* host_path = argc > 0 ? argv[0] : "";

    // The environment is applied before the options, so a -trace option configures the tracer
    // after it. An empty variable counts as unset.
    if (const char* t = std::getenv("TROB_TRACE"); t && *t) trace_configure(t);
    int i = take_host_options(argc, argv);
    trace_start();
    // The index starts at 1 even when argc is 0, so the test must be >= and not ==.
    if (i >= argc) banner();
    // The application's arguments begin with its own name: for "trob -noadc a.v01 x", i is 2,
    // app_argc is 2 and app_argv[0] is "a.v01".
    app_argc = argc - i;
    app_argv = argv + i;

    option_table_init();

    FILE* f = find_app_file(host_path, app_argv[0], path_buf);
    if (!f) banner();
    uint32_t length = static_cast<uint32_t>(std::fread(file_buf, 1, v01_format::max_file_size, f));
    std::fclose(f);

    // The code buffer serves as staging here, which works because load_header writes the code
    // image only later.
    uint8_t* end = prepare_app_data(file_buf, length, regions.code_buf);

    stub_addresses stubs;
    if (!prepare_launch(c_api, stubs)) {
        std::puts("trob: cannot allocate the host's service stack");
        end_process(1);
    }
    launch_block& block = *stubs.block;
    uint8_t* app_mem = regions.app_mem;
    // Filled before the header is loaded: the short form stores its own eax and ecx here, and a
    // later assignment would wipe them.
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
    reader_init(r, file_buf + 2, end);
    trace_watch_header(true);
    loaded_header loaded = load_header(r, end, regions.code_buf, app_mem, block);
    trace_watch_header(false);
    trace_startup("entry: code offset 0x%x, code image %u bytes at 0x%08x", loaded.entry,
                  loaded.code_size, app_address(regions.code_buf));

    uint32_t entry = app_address(regions.code_buf) + loaded.entry;
    // The entry address lies at 0xFFF8C and the exit stub one word above it, so a RET that takes
    // the entry leaves the stub as the entry routine's return address.
    std::memcpy(app_mem + stack_top_offset - 4, &entry, 4);
    std::memcpy(app_mem + stack_top_offset, &stubs.exit_stub, 4);
    set_fault_code_range(app_address(regions.code_buf), loaded.code_size);
    set_app_code(app_address(regions.code_buf), loaded.code_size, path_buf);
    set_fault_prelude(last_char_rule);
    watch_service_failures();
    // Confinement is applied after the host has opened and read the application file.
    apply_confinement(app_argc, app_argv);
    launch(stubs);
}
