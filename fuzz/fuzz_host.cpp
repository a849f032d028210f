#include "fuzz/fuzz_host.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <type_traits>

#include "api/api_reader.h"
#include "api/file_slots.h"
#include "options/option_table.h"
#include "packed/packed.h"
#include "platform/app_memory.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/process_end.h"
#include "state/host_state.h"

// The wrapped functions keep these signatures; the link options in fuzz/targets.cmake name
// their mangled forms, which change with them.
static_assert(std::is_same_v<decltype(&sleep_ms), void (*)(uint32_t)>);
static_assert(std::is_same_v<decltype(&time_of_day), uint32_t (*)()>);
static_assert(std::is_same_v<decltype(&poll_key_byte), int (*)()>);
static_assert(std::is_same_v<decltype(&key_byte_waiting), bool (*)()>);
static_assert(std::is_same_v<decltype(&app_alloc), uint32_t (*)(uint32_t)>);
static_assert(std::is_same_v<decltype(&app_region_end), uint32_t (*)(uint32_t)>);
static_assert(std::is_same_v<decltype(&unpack_packed), int (*)(const uint8_t*, uint8_t*, size_t)>);

namespace {

constexpr size_t region_slack = 0x10000;    // readable bytes app_memory maps behind a region
constexpr size_t checked_slack = 0x1000;    // the part checked after every input
constexpr uint32_t arena_size = 16u << 20;  // the allocation service's memory for one input
constexpr uint32_t reader_reach = 0x10000;  // how far a parameter reader may run
constexpr int32_t unpack_limit = 0x10000;   // the largest unpacked size worked through

bool active = false;  // inside fuzz_host::run: the wrappers apply
std::string sandbox;  // the directory files are made in
std::vector<std::string> made_files;

std::vector<uint8_t> keys;
size_t key_pos = 0;

std::vector<std::string> arg_text;
std::vector<char*> arg_pointers;

uint8_t* arena = nullptr;
uint32_t arena_used = 0;

// Names the sandbox accepts: a plain file name in the current directory.
bool plain_name(const char* name) {
    if (!name[0] || std::strchr(name, '/')) return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

void zero(uint8_t* p, size_t n) {
    // Whole pages come back as zero pages at no cost when they were never touched.
    madvise(p, n, MADV_DONTNEED);
}

void check_slack(const uint8_t* region_end) {
    static const uint8_t zeros[checked_slack] = {};
    if (std::memcmp(region_end, zeros, checked_slack) != 0) {
        std::fprintf(stderr, "fuzz_host: bytes written behind a region at %p\n",
                     static_cast<const void*>(region_end));
        std::abort();
    }
}

void make_sandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "trob-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) {
        std::perror("fuzz_host: sandbox directory");
        std::abort();
    }
    sandbox = tmpl;
    std::atexit([] { std::filesystem::remove_all(sandbox); });
}

void map_once() {
    static bool mapped = false;
    if (mapped) return;
    mapped = true;
    if (!map_app_regions()) {
        std::fputs("fuzz_host: cannot map the application's regions\n", stderr);
        std::abort();
    }
    make_sandbox();
}

}  // namespace

extern "C" {
int __real_open(const char* name, int flags, ...);
int __real_open64(const char* name, int flags, ...);
uint32_t __real__Z9app_allocj(uint32_t size);
uint32_t __real__Z14app_region_endj(uint32_t address);
int __real__Z13unpack_packedPKhPhm(const uint8_t* packed, uint8_t* out, size_t packed_len);
void __real__Z8sleep_msj(uint32_t ms);
uint32_t __real__Z11time_of_dayv();
int __real__Z13poll_key_bytev();
bool __real__Z16key_byte_waitingv();

int __wrap_open(const char* name, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (!active) return __real_open(name, flags, mode);
    if (!plain_name(name)) {
        errno = EACCES;
        return -1;
    }
    int fd = __real_open(name, flags, mode);
    if (fd >= 0 && (flags & O_CREAT)) made_files.push_back(name);
    return fd;
}

int __wrap_open64(const char* name, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (active) return __wrap_open(name, flags, mode);
    return __real_open64(name, flags, mode);
}

// The allocation service: 16-byte aligned blocks from the arena, which every input starts
// empty; what does not fit is refused as memory running out.
uint32_t __wrap__Z9app_allocj(uint32_t size) {
    if (!active) return __real__Z9app_allocj(size);
    uint32_t need = alloc_block_size(size);
    if (need == 0 || need > arena_size - arena_used) return 0;
    uint32_t block = app_address(arena) + arena_used;
    arena_used += need;
    return block;
}

// Where the parameter reader (and the stack word check) stop: the region's end, or 64 KiB on
// when that comes first. Without it one input may print megabytes, and fuzzing crawls; the
// true end still applies to streams near it, where the inputs' data lies.
uint32_t __wrap__Z14app_region_endj(uint32_t address) {
    uint32_t end = __real__Z14app_region_endj(address);
    if (!active || end == 0 || end - address <= reader_reach) return end;
    return address + reader_reach;
}

// Packed data that unpacks to more than 64 KiB fails as damaged data does: decoding a megabyte
// of output from a few bytes of input is what the unpack target tests, at its own pace.
int __wrap__Z13unpack_packedPKhPhm(const uint8_t* packed, uint8_t* out, size_t packed_len) {
    if (active && unpacked_size(packed, packed_len) > unpack_limit) return -1;
    return __real__Z13unpack_packedPKhPhm(packed, out, packed_len);
}

void __wrap__Z8sleep_msj(uint32_t ms) {
    if (!active) __real__Z8sleep_msj(ms);
}

uint32_t __wrap__Z11time_of_dayv() {
    return active ? 0x5F5E1000u : __real__Z11time_of_dayv();
}

int __wrap__Z13poll_key_bytev() {
    if (!active) return __real__Z13poll_key_bytev();
    return key_pos < keys.size() ? keys[key_pos++] : -2;
}

bool __wrap__Z16key_byte_waitingv() {
    if (!active) return __real__Z16key_byte_waitingv();
    return key_pos < keys.size();
}
}

namespace fuzz_host {

void reset() {
    map_once();
    zero(regions.code_buf, code_buf_size);
    zero(regions.app_mem, app_mem_size);
    zero(regions.stub_page, stub_page_size);
    if (!arena) {
        arena = host_pointer(__real__Z9app_allocj(arena_size));
        if (!arena) {
            std::fputs("fuzz_host: cannot map the allocation arena\n", stderr);
            std::abort();
        }
    }
    zero(arena, arena_size);
    arena_used = 0;

    exits_throw = true;
    reset_host_state();
    keys.clear();
    key_pos = 0;
    set_arguments({"app"});
}

void set_keys(const uint8_t* k, size_t n) {
    keys.assign(k, k + n);
    key_pos = 0;
}

void set_arguments(std::vector<std::string> args) {
    arg_text = std::move(args);
    arg_pointers.clear();
    for (std::string& a : arg_text) arg_pointers.push_back(a.data());
    arg_pointers.push_back(nullptr);
    app_argc = static_cast<int32_t>(arg_text.size());
    app_argv = arg_pointers.data();
    std::memset(&opt_table, 0, sizeof opt_table);
    option_table_init();
}

int run(void (*body)(void*), void* context) {
    int status = -1;
    active = true;
    try {
        body(context);
    } catch (const process_exit& e) {
        status = e.status;
    }
    // Closing flushes what the application wrote; a write error ends the process again.
    for (int32_t slot = first_usable_slot; slot < slot_count; ++slot) {
        try {
            slot_close(slot);
        } catch (const process_exit&) {
        }
    }
    active = false;
    std::fflush(stdout);
    for (const std::string& name : made_files) unlink(name.c_str());
    made_files.clear();
    check_slack(regions.code_buf + code_buf_size);
    check_slack(regions.app_mem + app_mem_size);
    check_slack(regions.stub_page + stub_page_size);
    check_slack(arena + arena_size);
    return status;
}

}  // namespace fuzz_host
