// Packing services: the unpacked size of a buffer, unpacking it, and the relative-jump filter
// over the application's memory.
#include <gtest/gtest.h>

#include <cstdio>

#include "api/services.h"
#include "pack/encoder/lz_encoder.h"
#include "pack/encoder/method89_encoder.h"
#include "support/service_frame.h"
#include "support/test_data.h"

using test_support::call_ending;
using test_support::call_returning;
using test_support::nibbles;
using test_support::service_frame;

namespace {

constexpr auto n = test_support::number_nibbles;
constexpr auto addr = test_support::address_nibbles;

const std::string zib = "FEFFFFFF 87";  // the service group, sub-function 7

// "abcabcabc" packed with method 0x83.
const std::vector<uint8_t> small_packed = {0x83, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00,
                                           'B',  'R',  'I',  'V',  'A',  'C',  'M',  'P',
                                           0x13, 0x03, 0x01, 0x13, 'a',  'b',  'c',  0x55};

std::vector<uint8_t> pattern(size_t size) {
    return test_data::patterned(size, 5);
}

struct packing : testing::Test {
    service_frame f;

    void run(const std::string& stream) { call_returning(f, nibbles(stream)); }
    std::pair<int, std::string> run_fatal(const std::string& stream) {
        return call_ending(f, nibbles(stream));
    }
    uint32_t put(uint32_t offset, const std::vector<uint8_t>& bytes) {
        std::memcpy(f.data + offset, bytes.data(), bytes.size());
        return f.data_address(offset);
    }
    // Operation 1 and 2 with the result in EAX.
    int32_t size_of(uint32_t p) {
        f.reg(0) = 0xDEADBEEF;
        run(zib + "1" + addr(p) + "0");
        return static_cast<int32_t>(f.reg(0));
    }
    int32_t unpack(uint32_t length, uint32_t source, uint32_t destination) {
        f.reg(0) = 0xDEADBEEF;
        run(zib + "2" + n(length) + addr(source) + addr(destination) + "0");
        return static_cast<int32_t>(f.reg(0));
    }
    std::vector<uint8_t> bytes(uint32_t address, size_t length) {
        const uint8_t* p = host_pointer(address);
        return {p, p + length};
    }
};

TEST_F(packing, SizeAndUnpack) {
    const std::vector<uint8_t> plain = pattern(100000);
    std::vector<uint8_t> lz, rc;
    ASSERT_TRUE(pack_lz(0x83, plain.data(), plain.size(), 5, lz));
    rc = pack_method89(plain.data(), plain.size(), method89_options{});
    ASSERT_FALSE(rc.empty());
    for (const std::vector<uint8_t>* packed :
         std::initializer_list<const std::vector<uint8_t>*>{&lz, &rc, &small_packed}) {
        uint32_t src = put(0x100000, *packed);
        int32_t size = size_of(src);
        size_t expected = packed == &small_packed ? 9 : plain.size();
        EXPECT_EQ(size, static_cast<int32_t>(expected));
        uint32_t dst = f.data_address(0x10);
        std::memset(f.data, 0xEE, expected + 0x20);
        EXPECT_EQ(unpack(static_cast<uint32_t>(packed->size()), src, dst), 0);
        std::vector<uint8_t> want =
            packed == &small_packed
                ? std::vector<uint8_t>{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}
                : plain;
        EXPECT_EQ(bytes(dst, expected), want);
        // Nothing beyond the unpacked size is touched.
        EXPECT_EQ(f.data[0xF], 0xEE);
        EXPECT_EQ(f.data[0x10 + expected], 0xEE);
    }
}

TEST_F(packing, DataThatIsNotPackedOrDamaged) {
    std::vector<uint8_t> bad_signature = small_packed;
    bad_signature[9] = 'X';
    std::vector<uint8_t> damaged = small_packed;
    damaged.back() = 0x5F;  // a distance before the first byte
    EXPECT_EQ(size_of(put(0x1000, bad_signature)), -1);
    EXPECT_EQ(size_of(put(0x1000, {'p', 'l', 'a', 'i', 'n'})), -1);
    EXPECT_EQ(size_of(put(0x1000, damaged)), 9);
    EXPECT_EQ(
        unpack(static_cast<uint32_t>(damaged.size()), f.data_address(0x1000), f.data_address()),
        -1);
    // Cut short, and of length 0.
    put(0x1000, small_packed);
    EXPECT_EQ(unpack(20, f.data_address(0x1000), f.data_address()), -1);
    EXPECT_EQ(unpack(0, f.data_address(0x1000), f.data_address()), -1);
    // Unpacking examines only the method byte: the signature is the application's to check.
    EXPECT_EQ(unpack(static_cast<uint32_t>(bad_signature.size()), put(0x1000, bad_signature),
                     f.data_address()),
              0);
    EXPECT_EQ(bytes(f.data_address(), 9),
              (std::vector<uint8_t>{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}));
}

TEST_F(packing, OverlappingBuffers) {
    const std::vector<uint8_t> plain = pattern(50000);
    std::vector<uint8_t> lz;
    ASSERT_TRUE(pack_lz(0x85, plain.data(), plain.size(), 5, lz));
    // The packed data lies inside the destination.
    uint32_t src = put(0x2000, lz);
    EXPECT_EQ(unpack(static_cast<uint32_t>(lz.size()), src, f.data_address(0x1000)), 0);
    EXPECT_EQ(bytes(f.data_address(0x1000), plain.size()), plain);
}

TEST_F(packing, RangesOutsideTheApplicationsMemory) {
    uint32_t end = app_address(regions.app_mem) + app_mem_size;
    uint32_t src = put(0x1000, small_packed);
    // The destination must hold the unpacked size: nothing is written when it does not.
    uint32_t dst = end - 8;
    std::memset(host_pointer(dst), 0xEE, 8);
    auto [status, out] = run_fatal(zib + "2" + n(24) + addr(src) + addr(dst) + "0");
    char expected[100];
    std::snprintf(expected, sizeof expected,
                  "c_api: address 0x%08x is outside the application's memory\n", dst);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(bytes(dst, 8), std::vector<uint8_t>(8, 0xEE));
    // The source range must lie inside it too.
    uint32_t late = end - 16;
    std::memcpy(host_pointer(late), small_packed.data(), 16);
    std::tie(status, out) =
        run_fatal(zib + "2" + n(24) + addr(late) + addr(f.data_address()) + "0");
    std::snprintf(expected, sizeof expected,
                  "c_api: address 0x%08x is outside the application's memory\n", late);
    EXPECT_EQ(out, expected);
    // So must the address whose size is asked for, and the filtered code.
    std::tie(status, out) = run_fatal(zib + "1" + addr(0x10) + "0");
    EXPECT_EQ(out, "c_api: address 0x00000010 is outside the application's memory\n");
    std::tie(status, out) = run_fatal(zib + "3 1 2" + n(32) + addr(late) + "0 0" + n(0x100) + "0");
    std::snprintf(expected, sizeof expected,
                  "c_api: address 0x%08x is outside the application's memory\n", late);
    EXPECT_EQ(out, expected);
    // A header at the very end of the memory, its size field cut off: not packed.
    std::memcpy(host_pointer(end - 17), small_packed.data(), 16);
    host_pointer(end - 1)[0] = 0x00;
    EXPECT_EQ(size_of(end - 17), -1);
}

TEST_F(packing, FilterBothWays) {
    // An E8 at offset 0x10 whose operand 0x40 becomes 0x2B decoding with lo 0, base 0,
    // hi 0x100; encoding turns it back.
    std::vector<uint8_t> code(0x100, 0x90);
    code[0x10] = 0xE8;
    code[0x11] = 0x40, code[0x12] = code[0x13] = code[0x14] = 0;
    uint32_t p = put(0x400, code);
    auto filter = [&](int direction) {
        f.reg(0) = 0xDEADBEEF;
        run(zib + "3" + n(direction) + "2" + n(0x100) + addr(p) + "0 0" + n(0x100) + "0");
        return f.reg(0);
    };
    EXPECT_EQ(filter(0), 1u);
    EXPECT_EQ(f.data[0x411], 0x2B);
    EXPECT_EQ(filter(1), 1u);
    EXPECT_EQ(bytes(p, 0x100), code);
    // Window start, offset and length: lo = s, base = s + t, hi = s + u. With s = 0x1000 and
    // t = 0 the operand 0x1040 is the absolute target 0x1040 seen from n = 0x1015.
    code[0x11] = 0x40, code[0x12] = 0x10;
    p = put(0x400, code);
    run(zib + "3 0 2" + n(0x100) + addr(p) + n(0x1000) + "0" + n(0x100) + "1");
    EXPECT_EQ(f.reg(1), 1u);
    EXPECT_EQ(f.data[0x411], 0x2B);
    EXPECT_EQ(f.data[0x412], 0x00);
    // Each operand that decodes to 0 prints the warning line, once the call is done: the
    // operand 0x15 seen from n = 0x15, twice.
    code[0x11] = 0x15, code[0x12] = 0;
    code[0x20] = 0xE8, code[0x21] = 0x25, code[0x22] = code[0x23] = code[0x24] = 0;
    p = put(0x400, code);
    const std::string line = "rjc: warning: extend convert enabled\n";
    EXPECT_EQ(
        call_returning(f, nibbles(zib + "3 0 2" + n(0x100) + addr(p) + "0 0" + n(0x100) + "0")),
        line + line);
    EXPECT_EQ(f.reg(0), 2u);
    EXPECT_EQ(f.data[0x411], 0x80);
}

TEST_F(packing, NegativeResultIndexStoresNothing) {
    std::vector<uint8_t> code = {0x13, 0xE8, 0xFC, 0xFF, 0xFF, 0xFF, 0x90};
    uint32_t p = put(0x400, code);
    f.reg(0) = 0x1234;
    run(zib + "3 0 2" + n(7) + addr(p) + "0 0" + n(7) + n(-5));
    EXPECT_EQ(bytes(p, 7), (std::vector<uint8_t>{0x13, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x90}));
    uint32_t src = put(0x1000, small_packed);
    run(zib + "1" + addr(src) + n(-2));
    run(zib + "2" + n(24) + addr(src) + addr(f.data_address()) + n(-2));
    EXPECT_EQ(f.data[8], 'c');
    EXPECT_EQ(f.reg(0), 0x1234u);
}

TEST_F(packing, Errors) {
    auto [status, out] = run_fatal(zib + "4");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "c_api: junk_zib: error i=4\n");
    std::tie(status, out) = run_fatal(zib + n(-2));
    EXPECT_EQ(out, "c_api: junk_zib: error i=-2\n");
    // A method other than 2 is refused before the length is read (FFF would be fatal itself).
    std::tie(status, out) = run_fatal(zib + "3 1 1 FFF");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "c_api: rjc error\n");
}

}  // namespace
