// A synthetic call frame in application memory, for calling services in-process the way
// api_entry would: registers saved by PUSHAD, the return address, and a parameter stream; and
// the one way tests run c_api on it with standard output captured.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_reader.h"
#include "api/services.h"
#include "platform/app_memory.h"
#include "platform/process_end.h"

namespace test_support {

// Bytes from a string of hexadecimal nibbles, high nibble first; spaces are ignored and an odd
// count is padded with a 0 nibble. "5 0 2 0" gives 50 20.
inline std::vector<uint8_t> nibbles(const std::string& hex) {
    std::vector<uint8_t> out;
    int pending = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<uint8_t>(pending << 4 | v));
            pending = -1;
        }
    }
    if (pending >= 0) out.push_back(static_cast<uint8_t>(pending << 4));
    return out;
}

// A parameter as nibbles: a lone nibble for 0 to 5, otherwise the prefixed four-byte form,
// which no shorthand touches.
inline std::string number_nibbles(int64_t v) {
    if (v >= 0 && v <= 5) return std::string(1, static_cast<char>('0' + v));
    char s[16];
    std::snprintf(s, sizeof s, "74%08X", static_cast<uint32_t>(v));
    return s;
}
// An address parameter given as a value: the nibble 4, then the value.
inline std::string address_nibbles(uint32_t a) {
    return "4" + number_nibbles(a);
}

// Frame words: 0 EDI, 1 ESI, 2 EBP, 3 ESP, 4 EBX, 5 EDX, 6 ECX, 7 EAX, 8 return address.
struct service_frame {
    static constexpr uint32_t frame_offset = 0x80000;
    static constexpr uint32_t stream_offset = 0x90000;
    static constexpr uint32_t data_offset = 0xA0000;

    uint32_t* frame;
    uint8_t* stream;
    uint8_t* data;  // scratch memory the application owns

    service_frame() {
        static bool mapped = map_app_regions();
        EXPECT_TRUE(mapped);
        exits_throw = true;
        frame = reinterpret_cast<uint32_t*>(regions.app_mem + frame_offset);
        stream = regions.app_mem + stream_offset;
        data = regions.app_mem + data_offset;
        std::memset(frame, 0, 64 * 4);
        std::memset(stream, 0, 0x10000);
        frame[3] = app_address(frame + 8);
        frame[8] = app_address(stream);
    }
    uint32_t& reg(int index) { return frame[7 - index]; }  // 0 EAX ... 7 EDI
    uint32_t data_address(uint32_t offset = 0) const { return app_address(data + offset); }

    // Puts the stream after the call and returns a reader over it.
    api_reader reader(const std::vector<uint8_t>& bytes) {
        std::memcpy(stream, bytes.data(), bytes.size());
        api_reader r;
        init_api_reader(r, app_address(stream), frame);
        return r;
    }
};

struct call_result {
    int status;  // -1 when the body returned instead of ending the process
    std::string out;
};

// Runs `body` with standard output captured and the process's end turned into a status.
template <typename F>
call_result capture(F body) {
    exits_throw = true;
    testing::internal::CaptureStdout();
    int status = -1;
    try {
        body();
    } catch (const process_exit& e) {
        status = e.status;
    }
    std::fflush(stdout);
    return {status, testing::internal::GetCapturedStdout()};
}

// Runs `body`, which must end the process; returns the status and the text written to stdout.
template <typename F>
std::pair<int, std::string> expect_exit(F body) {
    call_result r = capture(body);
    if (r.status == -1) ADD_FAILURE() << "the process did not end";
    return {r.status, r.out};
}

// One entry of c_api with `stream` as the parameter stream after the call: the stream is put at
// f.stream and the return address pointed at it.
inline call_result call_service(service_frame& f, const std::vector<uint8_t>& stream) {
    if (!stream.empty()) std::memcpy(f.stream, stream.data(), stream.size());
    f.frame[8] = app_address(f.stream);
    return capture([&] { c_api(f.frame); });
}

// The same for a call that must return; returns what it printed.
inline std::string call_returning(service_frame& f, const std::vector<uint8_t>& stream) {
    call_result r = call_service(f, stream);
    if (r.status != -1)
        ADD_FAILURE() << "the call ended the process with status " << r.status << ": " << r.out;
    return r.out;
}

// The same for a call that must end the process; returns the status and what it printed.
inline std::pair<int, std::string> call_ending(service_frame& f,
                                               const std::vector<uint8_t>& stream) {
    call_result r = call_service(f, stream);
    if (r.status == -1) ADD_FAILURE() << "the call returned: " << r.out;
    return {r.status, r.out};
}

}  // namespace test_support
