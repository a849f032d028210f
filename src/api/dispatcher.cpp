#include <cstdio>

#include "api/services.h"
#include "api/trace.h"
#include "options/option_services.h"
#include "platform/app_memory.h"
#include "platform/clock.h"
#include "platform/fault_details.h"
#include "platform/keyboard.h"
#include "platform/process_end.h"
#include "state/host_state.h"

namespace {

constexpr int32_t group_function = 0xffffff;

void allocate_memory(api_reader& r) {
    getnum_api(r, 0);
    int32_t size = getnum_api(r, 0);
    int32_t index = getnum_api(r, 0);
    uint32_t block = app_alloc(static_cast<uint32_t>(size));
    if (block == 0) fatal("Out of memory (need:%d)\n", size);
    store_result(r, index, block);
}

void ignore_three(api_reader& r) {
    for (int i = 0; i < 3; ++i) getnum_api(r, 0);
}

// Sleeps v * 2^(e - 32) seconds, rounded up to whole milliseconds.
void sleep_service(api_reader& r) {
    getnum_api(r, 0);
    uint32_t d = static_cast<uint32_t>(getnum_api(r, 0)) - 32;
    uint32_t t = static_cast<uint32_t>(getnum_api(r, 0)) * 1000u;
    int32_t shift = static_cast<int32_t>(d);
    if (shift > 0) {
        t <<= d & 31;
    } else if (shift < 0) {
        uint32_t k = (0u - d) & 31;
        t = static_cast<uint32_t>(static_cast<int32_t>(t + (1u << k) - 1) >> k);
    }
    sleep_ms(t);
}

struct key_poll {
    uint32_t code;  // 0: no accepted key
    bool end_of_input;
};

key_poll poll_keyboard() {
    int c = poll_key_byte();
    if (c < 0) return {0, c == -2};
    if (c == 10) c = 13;    // Enter in non-canonical mode
    if (c == 127) c = 8;    // Backspace
    if ((c >= 32 && c <= 126) || c == 13 || c == 9 || c == 8) return {static_cast<uint32_t>(c), false};
    // The lead byte of a key sequence or another control code: drop what is already waiting.
    while (key_byte_waiting() && poll_key_byte() >= 0) {
    }
    return {0, false};
}

void junk_inkey(api_reader& r) {
    int32_t option = getnum_api(r, 0);
    key_poll k = poll_keyboard();
    int32_t index = getreg32idx(r);
    if (option != 2 && option != 3) fatal("c_api: junk_inkey: bad option (%d)\n", option);
    while (option == 3 && k.code == 0) {
        if (k.end_of_input) fatal_line("c_api: junk_inkey: end of input");
        sleep_ms(10);
        k = poll_keyboard();
    }
    write_reg32(r, index, k.code);
}

void time_service(api_reader& r) {
    getnum_api(r, 0);
    int32_t index = getreg32idx(r);
    write_reg32(r, index, time_of_day());
}

using group_service = void (*)(api_reader&);
constexpr group_service group_services[] = {
    nullptr,         jv01_getcmdlin, junk_fclose,     jv01_fopen,   junk_freadwrite,
    nullptr,         nullptr,        junk_zib,        allocate_memory, ignore_three,
    sleep_service,   junk_inkey,     console_control, time_service,
};
constexpr int32_t group_service_count = sizeof group_services / sizeof group_services[0];

void service_group(api_reader& r) {
    int32_t sub = getnum_api(r, 0);
    if (sub < 0 || sub >= group_service_count || !group_services[sub])
        fatal("c_api: junk_error i=%d\n", sub);
    group_services[sub](r);
}

// The service of one function code, inlined into the dispatcher's loop.
[[gnu::always_inline]] inline void serve(api_reader& r, int32_t code) {
    switch (code) {
        case 0: break;
        case 4: func4(r);
        case 5: func5(r); break;
        case 6: func6(r); break;
        case group_function: service_group(r); break;
        default: fatal("c_api: error i=%d\n", code);
    }
}

// One service, or a batch of up to 255 opened by function code 3. The traced loop is the same
// loop with each service run through the tracer; the choice is made once per entry.
template <bool traced>
void dispatch(api_reader& r) {
    uint8_t calls_left = 1;
    [[maybe_unused]] bool in_batch = false;
    while (calls_left != 0) {
        --calls_left;
        int32_t code = getnum_api(r, 0);
        while (code == 3) {
            if (calls_left != 0) return;
            calls_left = 254;
            if constexpr (traced) in_batch = true;
            code = getnum_api(r, 0);
        }
        if constexpr (traced)
            trace_service(r, code, in_batch);
        else
            serve(r, code);
    }
}

}  // namespace

void run_service(api_reader& r, int32_t code) { serve(r, code); }

void c_api(uint32_t* frame) {
    uint32_t edi = frame[0];
    last_service_return = frame[8];
    api_reader r;
    init_api_reader(r, edi != 0 ? edi : frame[8], frame);
    if (trace_active) [[unlikely]]
        dispatch<true>(r);
    else
        dispatch<false>(r);
    // Resume at the first byte none of whose nibbles the call consumed.
    if (edi == 0) frame[8] = app_address(reader_bytepos(r.nr));
}

void func4(api_reader& r) {
    if (exit_newline) last_char_rule();
    int32_t sub = getnum_api(r, 0);
    if (sub == 0) end_process(0);
    if (sub == 1) end_process(1);
    if (sub == 3) end_process(static_cast<uint32_t>(getnum_api(r, 0)));
    fatal_line("c_api: func4: error");
}
