// The memory an application can address: every region lies below 4 GiB, so that a 32-bit
// application address becomes a host pointer by zero extension. Addresses that come from the
// application are checked against these regions before the host touches them.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t code_buf_size = 0x100000;   // the code image
constexpr uint32_t app_mem_size = 0x400000;    // stack, data image and the EDX area
constexpr uint32_t stub_page_size = 0x1000;    // stubs and trampolines
constexpr uint32_t launch_page_size = 0x1000;  // the launch block and the launch stack

// app_mem: the stack below the data image, the data image, then the area EDX points at.
constexpr uint32_t app_mem_data_offset = 0x100000;
constexpr uint32_t app_mem_edx_offset = 0x200000;

struct app_regions {
    uint8_t* code_buf;
    uint8_t* app_mem;
    uint8_t* stub_page;
    uint8_t* launch_page;
};
extern app_regions regions;

// Maps code_buf, app_mem, the stub page and the launch page below 4 GiB, in one mapping,
// readable, writable and executable, each followed by readable slack for the nibble reader's
// look-ahead and app_mem preceded by a guard page that catches a stack running off its bottom.
// Returns false when the mapping fails.
bool map_app_regions();

// Makes the stub page (once its code is written) and its slack read-and-execute.
bool seal_stub_page();

inline uint32_t app_address(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
inline uint8_t* host_pointer(uint32_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

// One past the last byte of the region holding `address`, or 0 when no region holds it. The
// stub page counts: the exit stub's parameter stream lies there.
uint32_t app_region_end(uint32_t address);

// The same for the regions that hold the application's data: every region but the stub page.
// Buffers, names, stack words and the call frame must lie in one of these.
uint32_t app_data_end(uint32_t address);

// The host pointer for `length` bytes at `address`; a range that is not wholly inside one data
// region ends the process with a clear message.
uint8_t* app_bytes(uint32_t address, uint32_t length);
// The call frame of a service call, from the return address into api_entry below frame word 0
// up to the application's return address (frame word 8), must lie in one data region: a stack
// pointer anywhere else ends the process with a clear message. Inline for the usual frame, on
// the stack in app_mem, since it runs on every service call.
constexpr uint32_t call_frame_bytes = 40;
void check_call_frame_elsewhere(const uint32_t* frame);
inline void check_call_frame(const uint32_t* frame) {
    uint32_t low = app_address(frame) - 4;
    if (low - app_address(regions.app_mem) > app_mem_size - call_frame_bytes) [[unlikely]]
        check_call_frame_elsewhere(frame);
}

// A 0-terminated string at `address` whose terminator lies inside the same region.
const char* app_string(uint32_t address);

// A never-freed block of `size` bytes, 16-byte aligned, the application can address; 0 when
// the memory cannot be had. Every block has an address of its own, a block of size 0 too.
uint32_t app_alloc(uint32_t size);

// While set (by the trace), blocks handed out are remembered, so that addresses inside them
// can be named by block.
extern bool remember_blocks;
// The number (1 for the first remembered) and the offset of the remembered block that holds
// `address`; false when none does.
bool app_block_of(uint32_t address, uint32_t& number, uint32_t& offset);

// The bytes a block of `size` takes: whole 16-byte units, at least one; 0 when that wraps.
constexpr uint32_t alloc_block_size(uint32_t size) {
    uint32_t need = size == 0 ? 16 : (size + 15u) & ~15u;
    return need < size ? 0 : need;
}
