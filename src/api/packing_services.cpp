// Packing services (service group sub-function 7): the unpacked size of packed data in the
// application's memory, unpacking it into the application's buffer, and the relative-jump
// filter over the application's code.
#include <cstring>
#include <vector>

#include "api/services.h"
#include "loader/rjc.h"
#include "packed/packed.h"
#include "packed/packed_header.h"
#include "packed/varint.h"
#include "platform/app_memory.h"
#include "platform/process_end.h"

namespace {

constexpr int32_t rjc_method = 2;

// Bytes from `address` to the end of the application's memory that holds it.
uint32_t bytes_available(uint32_t address) {
    app_bytes(address, 0);
    return app_data_end(address) - address;
}

// The size field of the header, whatever its signature says (the application answers for
// that), so that the destination can be checked before anything is written; false when the
// data holds no complete header.
bool declared_size(const uint8_t* data, uint32_t length, uint32_t& size) {
    packed_fields f;
    if (!read_packed_size(data, length, f, false)) return false;
    size = f.size;
    return true;
}

int32_t unpack_into(uint32_t n, uint32_t source, uint32_t destination) {
    const uint8_t* src = app_bytes(source, n);
    uint32_t size;
    if (!declared_size(src, n, size)) return -1;
    uint8_t* dst = app_bytes(destination, size);
    // Overlapping buffers: the source is read from a copy.
    std::vector<uint8_t> copy;
    if (source < destination + size && destination < source + n) {
        copy.assign(src, src + n);
        src = copy.data();
    }
    return unpack_packed(src, dst, n);
}

uint32_t filter(api_reader& r) {
    uint32_t direction = static_cast<uint32_t>(getnum_api(r, 0));
    if (getnum_api(r, 0) != rjc_method) fatal_line("c_api: rjc error");
    uint32_t length = static_cast<uint32_t>(getnum_api(r, 0));
    imply_regref(r);
    uint32_t code = static_cast<uint32_t>(getnum_api(r, 0));
    uint32_t s = static_cast<uint32_t>(getnum_api(r, 0));
    uint32_t t = static_cast<uint32_t>(getnum_api(r, 0));
    uint32_t u = static_cast<uint32_t>(getnum_api(r, 0));
    uint8_t* start = app_bytes(code, length);
    rjc_counts c = rjc(start, start + length, static_cast<int32_t>(s), static_cast<int32_t>(s + t),
                       static_cast<int32_t>(s + u), direction);
    print_rjc_warnings(c.warnings);
    return c.rewritten;
}

}  // namespace

void junk_zib(api_reader& r) {
    int32_t op = getnum_api(r, 0);
    uint32_t result;
    if (op == 1) {
        imply_regref(r);
        uint32_t p = static_cast<uint32_t>(getnum_api(r, 0));
        result = static_cast<uint32_t>(unpacked_size(host_pointer(p), bytes_available(p)));
    } else if (op == 2) {
        uint32_t n = static_cast<uint32_t>(getnum_api(r, 0));
        imply_regref(r);
        uint32_t source = static_cast<uint32_t>(getnum_api(r, 0));
        imply_regref(r);
        uint32_t destination = static_cast<uint32_t>(getnum_api(r, 0));
        result = static_cast<uint32_t>(unpack_into(n, source, destination));
    } else if (op == 3) {
        result = filter(r);
    } else {
        fatal("c_api: junk_zib: error i=%d\n", op);
    }
    store_result(r, getnum_api(r, 0), result);
}
