// getnum_api and the register index functions over an arbitrary parameter stream, read in the
// ways the services read their parameters.
//
// Input: byte 0 gives k (0 to 63) operation bytes that follow; then the registers of the frame
// (fuzz/service_input.h); then the stream. Each operation byte picks a read by its low 3 bits:
//   0, 1, 2: getnum_api with hint 0, 1, 9
//   3: getreg32idx, then read_reg32 of the index
//   4: getreg32idx, then write_reg32 (bit 3 clear) or store_result (bit 3 set) of the byte
//   5: imply_sequence, then getnum_api with hint 1 (how the print service starts a text); then
//      character mode on (bit 3 set) or off
//   6: imply_regref, then getnum_api with hint 0 (an address parameter)
//   7: take_raw_bytes of (byte >> 4) bytes (bit 3 set), or imply_number of (byte >> 4), then a
//      getnum_api with hint 0
// After every operation the reader must stand inside the memory it reads.
#include <cstdlib>

#include "api/api_reader.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/service_input.h"

namespace {

void check_inside(const api_reader& r) {
    if (reader_bytepos(r.nr) > r.nr.limit) std::abort();
}

void run_operation(api_reader& r, uint8_t op) {
    switch (op & 7) {
        case 0:
            getnum_api(r, 0);
            break;
        case 1:
            getnum_api(r, 1);
            break;
        case 2:
            getnum_api(r, 9);
            break;
        case 3:
            read_reg32(r, getreg32idx(r));
            break;
        case 4: {
            int32_t index = getreg32idx(r);
            if (op & 8)
                store_result(r, index, op);
            else
                write_reg32(r, index, op);
            break;
        }
        case 5:
            imply_sequence(r);
            getnum_api(r, 1);
            if (op & 8)
                char_mode_on();
            else
                char_mode_off();
            break;
        case 6:
            imply_regref(r);
            getnum_api(r, 0);
            break;
        case 7:
            if (op & 8) {
                take_raw_bytes(r, op >> 4);
            } else {
                imply_number(r, op >> 4);
                getnum_api(r, 0);
            }
            break;
    }
}

}  // namespace

int fuzz_params(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t op_count = data[0] & 63;
    if (op_count > size - 1) op_count = size - 1;
    const uint8_t* ops = data + 1;
    fuzz_host::reset();
    fuzz_host::service_input in =
        fuzz_host::place_service_input(ops + op_count, size - 1 - op_count);
    fuzz_host::run([&] {
        api_reader r;
        init_api_reader(r, in.stream, in.frame);
        for (size_t i = 0; i < op_count; ++i) {
            run_operation(r, ops[i]);
            check_inside(r);
        }
    });
    return 0;
}
