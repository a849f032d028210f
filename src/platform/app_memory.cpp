#include "platform/app_memory.h"

#include <sys/mman.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/process_end.h"

app_regions regions;
bool remember_blocks = false;

namespace {

constexpr size_t page_size = 0x1000;
constexpr size_t slack_size = 0x10000;         // readable bytes behind every region
constexpr size_t alloc_chunk_size = 0x400000;  // allocation chunks are at least this large

struct region {
    uint32_t base;
    uint32_t size;
    bool data;  // false for the stub page: code and the exit stub's stream only
};
std::vector<region> region_table;

// Allocation chunk being carved.
uint32_t chunk_next = 0;
uint32_t chunk_end = 0;

// Remembered blocks by start: their number and the bytes they take.
struct block_info {
    uint32_t number;
    uint32_t size;
};
std::map<uint32_t, block_info> blocks;

// Maps `size` bytes + slack at an address below 4 GiB; with `guard`, a page before it stays
// inaccessible. Returns the start of the usable bytes or nullptr.
uint8_t* map_low(size_t size, bool guard) {
    size_t lead = guard ? page_size : 0;
    size_t total = lead + size + slack_size;
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    uint8_t* base = static_cast<uint8_t*>(p);
    if (guard && mprotect(base, page_size, PROT_NONE) != 0) return nullptr;
    return base + lead;
}

void add_region(const uint8_t* base, size_t size, bool data = true) {
    region_table.push_back({app_address(base), static_cast<uint32_t>(size), data});
}

// Region lookups repeat for the same region on every service call (the stream in the code
// image, the frame in app_mem): the last hit is tried first.
const region* find_region(uint32_t address) {
    static size_t last = 0;
    if (last < region_table.size() && address - region_table[last].base < region_table[last].size)
        return &region_table[last];
    for (size_t i = 0; i < region_table.size(); ++i) {
        if (address - region_table[i].base < region_table[i].size) {
            last = i;
            return &region_table[i];
        }
    }
    return nullptr;
}

const region* find_data_region(uint32_t address) {
    const region* r = find_region(address);
    return r && r->data ? r : nullptr;
}

[[noreturn]] void bad_address(uint32_t address) {
    fatal("c_api: address 0x%08x is outside the application's memory\n", address);
}

}  // namespace

bool map_app_regions() {
    // One mapping, one system call, in this order: the code image, the launch page, the stub
    // page, then app_mem behind its guard page, each region followed by its slack. A stack
    // running off app_mem's bottom meets the guard page; the launch stack, the stub page.
    constexpr size_t code_at = 0;
    constexpr size_t launch_at = code_at + code_buf_size + slack_size;
    constexpr size_t stub_at = launch_at + launch_page_size + slack_size;
    constexpr size_t app_mem_at = stub_at + stub_page_size + slack_size + page_size;
    uint8_t* base = map_low(app_mem_at + app_mem_size, false);
    if (!base) return false;
    regions.code_buf = base + code_at;
    regions.launch_page = base + launch_at;
    regions.stub_page = base + stub_at;
    regions.app_mem = base + app_mem_at;
    if (mprotect(regions.app_mem - page_size, page_size, PROT_NONE) != 0) return false;
    add_region(regions.code_buf, code_buf_size);
    add_region(regions.app_mem, app_mem_size);
    add_region(regions.stub_page, stub_page_size, false);
    add_region(regions.launch_page, launch_page_size);
    return true;
}

bool seal_stub_page() {
    return mprotect(regions.stub_page, stub_page_size + slack_size, PROT_READ | PROT_EXEC) == 0;
}

uint32_t app_region_end(uint32_t address) {
    const region* r = find_region(address);
    return r ? r->base + r->size : 0;
}

uint32_t app_data_end(uint32_t address) {
    const region* r = find_data_region(address);
    return r ? r->base + r->size : 0;
}

uint8_t* app_bytes(uint32_t address, uint32_t length) {
    const region* r = find_data_region(address);
    if (!r || length > r->base + r->size - address) bad_address(address);
    return host_pointer(address);
}

void check_call_frame_elsewhere(const uint32_t* frame) {
    uint32_t low = app_address(frame) - 4;
    const region* r = find_data_region(low);
    if (!r || call_frame_bytes > r->base + r->size - low)
        fatal("c_api: the stack pointer 0x%08x is outside the application's memory\n",
              app_address(frame + 8));
}

const char* app_string(uint32_t address) {
    const region* r = find_data_region(address);
    if (!r) bad_address(address);
    const void* nul = std::memchr(host_pointer(address), 0, r->base + r->size - address);
    if (!nul) fatal("c_api: string at 0x%08x runs past the application's memory\n", address);
    return reinterpret_cast<const char*>(host_pointer(address));
}

uint32_t app_alloc(uint32_t size) {
    uint32_t need = alloc_block_size(size);
    if (need == 0) return 0;  // larger than any block below 4 GiB
    if (need > chunk_end - chunk_next) {
        size_t chunk = need > alloc_chunk_size ? need : alloc_chunk_size;
        uint8_t* p = map_low(chunk, false);
        if (!p) return 0;
        add_region(p, chunk);
        chunk_next = app_address(p);
        chunk_end = chunk_next + static_cast<uint32_t>(chunk);
    }
    uint32_t block = chunk_next;
    chunk_next += need;
    if (remember_blocks) {
        uint32_t number = static_cast<uint32_t>(blocks.size()) + 1;
        blocks.emplace(block, block_info{number, need});
    }
    return block;
}

bool app_block_of(uint32_t address, uint32_t& number, uint32_t& offset) {
    auto it = blocks.upper_bound(address);
    if (it == blocks.begin()) return false;
    --it;
    offset = address - it->first;
    number = it->second.number;
    return offset < it->second.size;
}
