// c_api over an arbitrary parameter stream in a synthetic call frame: the dispatcher and every
// service, files, keys and sleeping included (kept harmless by fuzz_host).
//
// Input: byte 0 holds the controls: bit 0 passes the stream through EDI (one call) instead of
// behind the call (up to 16 consecutive calls), bit 1 sets the host's noadc flag, bits 2 to 4
// give k (0 to 7) key bytes, which follow. Then the registers of the frame and the stream
// (fuzz/service_input.h).
#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/service_input.h"
#include "state/host_state.h"

namespace {

constexpr int consecutive_calls = 16;

}  // namespace

int fuzz_c_api(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t controls = data[0];
    size_t key_count = (controls >> 2) & 7;
    if (key_count > size - 1) key_count = size - 1;
    fuzz_host::reset();
    if (controls & 2) host_flags |= noadc_flag;
    fuzz_host::set_keys(data + 1, key_count);
    size_t head = 1 + key_count;
    fuzz_host::service_input in = fuzz_host::place_service_input(data + head, size - head);
    fuzz_host::run([&] { fuzz_host::call_services(in, consecutive_calls, controls & 1); });
    return 0;
}
