// Fuzz target for the packed-data decoders.
//
// Input byte 0 selects how the rest is used; for the generated forms bytes 1-2 give the
// unpacked size and the remaining bytes become the body after a valid header:
//   0: method 0x83, parameter word 0x1F      1: method 0x85, parameter word 0x1F
//   2: method 0x89, full form with x = 0     3: method 0x89, full form with x = 15
//   4: method 0x89, short form (the body starts with the parameter word's byte)
//   5: everything after byte 0 is the packed data, header included
// On success exactly the unpacked size must have been written: two runs over buffers filled
// with different bytes must agree, and the guard bytes behind the output must stay intact.
// Method 0x89 is also decoded in pieces (a few bytes of room at a time, in a sliding window):
// with the whole size as its reach it must give what the whole decode gave; with a shorter
// reach it may fail where that succeeds, but never succeed otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pack/encoder/packed_writer.h"
#include "packed/method89.h"
#include "packed/packed.h"
#include "packed/packed_header.h"

namespace {

constexpr size_t guard = 32;
constexpr int32_t max_raw_size = 1 << 15;  // larger sizes only slow the search

std::vector<uint8_t> build(const uint8_t* data, size_t size) {
    using namespace packed_format;
    uint8_t mode = data[0] % 6;
    if (mode == 5) return std::vector<uint8_t>(data + 1, data + size);
    if (size < 3) return {};
    uint32_t usize = data[1] | uint32_t{data[2]} << 8;
    static const uint8_t methods[5] = {method_lz83, method_lz85, method_rc89, method_rc89,
                                       method_rc89};
    std::vector<uint8_t> p;
    write_packed_signature(p, methods[mode]);
    write_varint(p, usize);
    if (mode <= 1) {
        write_varint(p, 0x1F);
        p.push_back(0x01);  // reserved 0
    } else if (mode == 2) {
        write_varint(p, 0x01);
    } else if (mode == 3) {
        write_varint(p, 0x1F);
    }
    p.insert(p.end(), data + 3, data + size);
    return p;
}

// The method 0x89 stream of `packed` decoded in pieces of `room` bytes with distances up to
// `reach`; false when the decode fails.
bool in_pieces(const uint8_t* packed, size_t n, size_t room, uint32_t reach,
               std::vector<uint8_t>& out) {
    packed_fields f;
    if (!read_packed_fields(packed, n, f, false)) return false;
    byte_cursor in{packed + f.body_at, packed + n};
    method89_resumable d;
    bool ok = method89_resume_begin(d, in, f.size, reach);
    std::vector<uint8_t> window(size_t{reach} + room);
    uint8_t* op = window.data();
    while (ok) {
        uint8_t* const from = op;
        uint8_t* const end = op + std::min<size_t>(room, window.data() + window.size() - op);
        const resume_result r = method89_resume(d, in, true, window.data(), op, end);
        out.insert(out.end(), from, op);
        if (r == resume_result::finished) break;
        ok = r == resume_result::output_full;
        if (ok && op == window.data() + window.size()) {
            std::memmove(window.data(), op - reach, reach);
            op = window.data() + reach;
        }
    }
    method89_resume_end(d);
    return ok;
}

void check_in_pieces(const uint8_t* packed, size_t n, uint32_t size, size_t room, int whole_rc,
                     const std::vector<uint8_t>& whole) {
    std::vector<uint8_t> out;
    if (in_pieces(packed, n, room, size, out) != (whole_rc == 0) || (whole_rc == 0 && out != whole))
        std::abort();
    out.clear();
    if (in_pieces(packed, n, room, size / 3 + 1, out) && (whole_rc != 0 || out != whole))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> built = build(data, size);
    // The input sits in an allocation of exactly its size, so any read past it is caught.
    std::unique_ptr<uint8_t[]> in(new uint8_t[built.empty() ? 1 : built.size()]);
    if (!built.empty()) std::memcpy(in.get(), built.data(), built.size());
    int32_t n = unpacked_size(in.get(), built.size());
    if (n < 0) {
        // Not packed; a caller would not unpack it. An unknown method byte must still fail.
        uint8_t none[guard];
        if (!built.empty() && !packed_format::known_method(built[0]) &&
            unpack_packed(in.get(), none, built.size()) != -1)
            std::abort();
        return 0;
    }
    if (n > max_raw_size) return 0;
    size_t out_size = static_cast<size_t>(n);

    std::vector<uint8_t> first;
    int first_rc = 0;
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[out_size + guard]);
        std::memset(out.get(), fill, out_size + guard);
        int rc = unpack_packed(in.get(), out.get(), built.size());
        if (rc != 0 && rc != -1) std::abort();
        for (size_t i = out_size; i < out_size + guard; ++i)
            if (out[i] != fill) std::abort();  // written past the unpacked size
        if (fill == 0x00) {
            first.assign(out.get(), out.get() + out_size);
            first_rc = rc;
        } else {
            if (rc != first_rc) std::abort();  // the decoders are deterministic
            if (rc == 0 && out_size && std::memcmp(first.data(), out.get(), out_size) != 0)
                std::abort();  // success without writing every byte
        }
    }
    if (built[0] == packed_format::method_rc89 && out_size != 0)
        check_in_pieces(in.get(), built.size(), static_cast<uint32_t>(out_size),
                        1 + data[0] / 6 % 32, first_rc, first);
    return 0;
}
