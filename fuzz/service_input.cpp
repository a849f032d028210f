#include "fuzz/service_input.h"

#include <cstring>

#include "api/services.h"
#include "platform/app_memory.h"

namespace fuzz_host {

namespace {

// The frame and the data lie near the end of the application's memory, so that a stream or a
// sequence that runs on (a print of millions of values) soon reaches the end of its region and
// fails, instead of making one input take a second.
constexpr uint32_t frame_offset = app_mem_size - 0x20000;
constexpr uint32_t stream_offset = app_mem_size - 0x10000;
constexpr uint32_t stream_room = 0x10000;
constexpr int frame_registers[6] = {7, 6, 5, 4, 2, 1};  // frame words of EAX ECX EDX EBX EBP ESI
constexpr size_t register_bytes = 6 * 4 + 1;

}  // namespace

service_input place_service_input(const uint8_t* data, size_t size, const uint8_t* prefix,
                                  size_t prefix_size) {
    uint8_t head[register_bytes] = {};
    size_t head_size = size < register_bytes ? size : register_bytes;
    if (head_size) std::memcpy(head, data, head_size);
    service_input in;
    in.rest = data + head_size;
    in.rest_size = size - head_size;
    if (in.rest_size > stream_room - prefix_size) in.rest_size = stream_room - prefix_size;

    uint8_t* stream = regions.app_mem + stream_offset;
    if (prefix_size) std::memcpy(stream, prefix, prefix_size);
    if (in.rest_size) std::memcpy(stream + prefix_size, in.rest, in.rest_size);
    in.stream = app_address(stream);

    in.frame = reinterpret_cast<uint32_t*>(regions.app_mem + frame_offset);
    uint8_t address_mask = head[24];
    for (int i = 0; i < 6; ++i) {
        uint32_t word;
        std::memcpy(&word, head + 4 * i, 4);
        if (address_mask & (1u << i)) word = in.stream + (word & 0xFFFF);
        in.frame[frame_registers[i]] = word;
    }
    in.frame[0] = 0;
    in.frame[3] = app_address(in.frame + 8);
    in.frame[8] = in.stream;
    return in;
}

void call_services(service_input& in, int calls, bool edi_stream) {
    if (edi_stream) {
        in.frame[0] = in.stream;
        c_api(in.frame);
        return;
    }
    for (int i = 0; i < calls; ++i) {
        in.frame[0] = 0;  // POPAD would reload what a service stored; the next call has its own
        in.frame[3] = app_address(in.frame + 8);
        c_api(in.frame);
    }
}

}  // namespace fuzz_host
