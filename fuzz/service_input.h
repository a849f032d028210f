// The layout shared by the targets that run host code over a parameter stream: a synthetic call
// frame in application memory, its registers taken from the input, and the rest of the input
// copied into application memory where the stream starts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzz_host {

struct service_input {
    uint32_t* frame;  // frame word 0 (EDI) ... 8 (the return address)
    uint32_t stream;  // address of the copied data, where the stream starts
    const uint8_t* rest;
    size_t rest_size;
};

// Reads 6 register words (EAX, ECX, EDX, EBX, EBP, ESI) and a byte whose bit i makes register i
// an address: the data's address plus the word's low 16 bits. Missing bytes count as 0. Then
// copies the rest of the input behind `prefix` (prefix_size bytes, may be 0) into application
// memory and builds the frame as api_entry would for a call whose stream follows the call
// (EDI 0). Call after reset().
service_input place_service_input(const uint8_t* data, size_t size, const uint8_t* prefix = nullptr,
                                  size_t prefix_size = 0);

// Enters c_api up to `calls` times, each time where the previous call left the return address,
// as an application making consecutive calls would; with `edi_stream`, once with EDI pointing
// at the stream instead.
void call_services(service_input& in, int calls, bool edi_stream);

}  // namespace fuzz_host
