#include "platform/launch.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "platform/app_memory.h"
#include "platform/fault_report.h"
#include "platform/process_end.h"
#include "platform/termination_signals.h"

#if defined(__SANITIZE_ADDRESS__)
#define TROB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TROB_ASAN 1
#endif
#endif
#ifdef TROB_ASAN
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

extern "C" {
void trob_bridge();
[[noreturn]] void trob_launch(uint64_t stub, uint64_t block, uint64_t stack_top);
extern uint8_t trob_launch_far_jump[];
extern uint64_t trob_host_stack_top;
extern service_handler trob_service_handler;
extern uint32_t trob_return_far;
}

namespace {

// Layout of the stub page.
constexpr uint32_t api_entry_at = 0x00;    // 60 E8 rel32 61 C3: PUSHAD; CALL trampoline; POPAD; RET
constexpr uint32_t exit_stub_at = 0x10;    // 31 FF E8 rel32 40 90 90 90: XOR EDI,EDI; CALL api_entry
constexpr uint32_t launch_stub_at = 0x20;  // 29 bytes, below
constexpr uint32_t trampoline_at = 0x40;   // EA off32 sel16 C3: JMP FAR 0x33:landing; RET
constexpr uint32_t trampoline_ret = 7;     // where the bridge's far jump comes back
constexpr uint32_t landing_at = 0x50;      // 64-bit: JMP [RIP+0] to the bridge
constexpr uint32_t block_at = 0x80;        // the launch block
constexpr uint32_t launch_stack_at = stub_page_size - 16;

constexpr uint8_t launch_stub_code[29] = {
    0x8B, 0x74, 0x24, 0x04,  // MOV ESI,[ESP+4]   the launch block
    0x8B, 0x46, 0x14,        // MOV EAX,[ESI+14h] stack top
    0x8D, 0x60, 0xFC,        // LEA ESP,[EAX-4]   the word holding the entry address
    0x8B, 0x46, 0x04,        // MOV EAX,[ESI+4]
    0x8B, 0x4E, 0x08,        // MOV ECX,[ESI+8]
    0x8B, 0x56, 0x0C,        // MOV EDX,[ESI+0Ch]
    0x8B, 0x5E, 0x10,        // MOV EBX,[ESI+10h]
    0x8B, 0x6E, 0x18,        // MOV EBP,[ESI+18h]
    0x8B, 0x7E, 0x20,        // MOV EDI,[ESI+20h]
    0xC3,                    // RET               to the entry point
};

constexpr size_t host_stack_size = 8u << 20;

service_handler application_service = nullptr;

// AddressSanitizer keeps the bounds of the stack host code runs on; from the first service on
// that is the service stack, which the bridge switched to. The stack start-up ran on keeps what
// it pointed to, so the leak checker goes on scanning it.
void announce_service_stack() {
#ifdef TROB_ASAN
    static bool announced = false;
    if (announced) return;
    announced = true;
    void* fake_stack = nullptr;
    const void* old_bottom = nullptr;
    size_t old_size = 0;
    __sanitizer_start_switch_fiber(&fake_stack,
                                   reinterpret_cast<void*>(trob_host_stack_top - host_stack_size),
                                   host_stack_size);
    __sanitizer_finish_switch_fiber(fake_stack, &old_bottom, &old_size);
    if (old_bottom) __lsan_register_root_region(old_bottom, old_size);
#endif
}

// Every call of api_entry lands here; the end of a service is a safe point for signals.
void serve(uint32_t* frame) {
    announce_service_stack();
    application_service(frame);
    honour_pending_signal();
}

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Relative displacement of a 5-byte CALL at `call_at` to `target`.
uint32_t rel32(uint32_t call_at, uint32_t target) { return target - (call_at + 5); }

void write_stubs(uint8_t* page) {
    uint32_t base = app_address(page);
    uint8_t* p = page + api_entry_at;
    p[0] = 0x60;
    p[1] = 0xE8;
    put32(p + 2, rel32(base + api_entry_at + 1, base + trampoline_at));
    p[6] = 0x61;
    p[7] = 0xC3;

    p = page + exit_stub_at;
    p[0] = 0x31;
    p[1] = 0xFF;
    p[2] = 0xE8;
    put32(p + 3, rel32(base + exit_stub_at + 2, base + api_entry_at));
    p[7] = 0x40;  // the parameter stream: func4, exit code 0
    p[8] = p[9] = p[10] = 0x90;

    std::memcpy(page + launch_stub_at, launch_stub_code, sizeof launch_stub_code);

    p = page + trampoline_at;
    p[0] = 0xEA;
    put32(p + 1, base + landing_at);
    p[5] = 0x33;  // 64-bit user code segment
    p[6] = 0x00;
    p[trampoline_ret] = 0xC3;
    trob_return_far = base + trampoline_at + trampoline_ret;

    p = page + landing_at;
    const uint8_t jump_indirect[6] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(p, jump_indirect, sizeof jump_indirect);
    uint64_t bridge = reinterpret_cast<uint64_t>(&trob_bridge);
    std::memcpy(p + 6, &bridge, 8);
}

bool map_host_stack() {
    void* p = mmap(nullptr, host_stack_size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    mprotect(p, 0x1000, PROT_NONE);  // guard page at the bottom
    trob_host_stack_top = reinterpret_cast<uint64_t>(p) + host_stack_size;
    return true;
}

}  // namespace

bool prepare_launch(service_handler handler, stub_addresses& out) {
    if (!map_host_stack()) return false;
    application_service = handler;
    trob_service_handler = serve;
    uint8_t* page = regions.stub_page;
    write_stubs(page);
    uint32_t base = app_address(page);
    out.api_entry = base + api_entry_at;
    out.exit_stub = base + exit_stub_at;
    out.launch_stub = base + launch_stub_at;
    out.block = reinterpret_cast<launch_block*>(page + block_at);
    install_fault_handlers(reinterpret_cast<uintptr_t>(trob_launch_far_jump));
    install_termination_handlers();
    return true;
}

void launch(const stub_addresses& stubs) {
    std::fflush(stdout);
    trob_launch(stubs.launch_stub, app_address(stubs.block),
                app_address(regions.stub_page) + launch_stack_at);
}
