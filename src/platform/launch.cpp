#include "platform/launch.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "platform/app_memory.h"
#include "platform/fault_report.h"
#include "platform/process_end.h"
#include "platform/segments.h"
#include "platform/signal_entry.h"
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
extern uint8_t trob_launch_lretq[];
extern const uint8_t trob_stub_template[];
extern uint64_t trob_host_stack_top;
extern service_handler trob_service_handler;
extern uint32_t trob_return_far;
}

namespace {

// The launch page: the launch block, then the small stack launch_stub starts on.
constexpr uint32_t launch_stack_at = launch_page_size - 16;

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
    enter_service();
    announce_service_stack();
    check_call_frame(frame);
    application_service(frame);
    honour_pending_signal();
    leave_service();
}

// Copies the stubs onto the stub page, points the trampoline at the landing pad there and
// makes the page read-and-execute: the application can neither change the stubs nor use the
// page as a buffer.
bool write_stubs(uint8_t* page) {
    std::memcpy(page, trob_stub_template, STUB_TEMPLATE_SIZE);
    uint32_t landing = app_address(page) + STUB_LANDING;
    std::memcpy(page + STUB_TRAMPOLINE + 1, &landing, 4);  // EA off32 sel16
    trob_return_far = app_address(page) + STUB_TRAMPOLINE_RET;
    return seal_stub_page();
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
    if (!write_stubs(page)) return false;
    uint32_t base = app_address(page);
    out.api_entry = base + STUB_API_ENTRY;
    out.exit_stub = base + STUB_EXIT_STUB;
    out.launch_stub = base + STUB_LAUNCH_STUB;
    out.block = reinterpret_cast<launch_block*>(regions.launch_page);
    capture_host_state();
    install_fault_handlers(reinterpret_cast<uintptr_t>(trob_launch_lretq));
    install_termination_handlers();
    return true;
}

void launch(const stub_addresses& stubs) {
    std::fflush(stdout);
    leave_service();  // from here on, code outside a service is the application's
    trob_launch(stubs.launch_stub, app_address(stubs.block),
                app_address(regions.launch_page) + launch_stack_at);
}
