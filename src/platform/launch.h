// Starting the application's 32-bit code and serving its calls back into the host.
#pragma once
#include <cstdint>

// The nine words the application finds at ESI: api_entry, then the initial registers in x86
// register-number order.
struct launch_block {
    uint32_t api_entry;
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
};

// Called on the host's own stack for every call of api_entry, with frame word 0 (the saved EDI
// of PUSHAD) on the application's stack.
using service_handler = void (*)(uint32_t* frame);

struct stub_addresses {
    uint32_t api_entry;
    uint32_t exit_stub;
    uint32_t launch_stub;
    launch_block* block;  // lives on the stub page, below 4 GiB
};

// Writes the stubs and trampolines into the stub page, maps the host's service stack and
// installs the fault handlers. Returns false when the service stack cannot be mapped.
bool prepare_launch(service_handler handler, stub_addresses& out);

// Enters launch_stub with the launch block as its stack argument. Never returns: the process
// ends inside a service.
[[noreturn]] void launch(const stub_addresses& stubs);
