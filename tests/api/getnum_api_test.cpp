// Parameter decoding: number codes with shorthands, register references, sequences inline and in
// memory in every element mode, character mode and the implied-parameter operations.
#include <gtest/gtest.h>

#include "support/service_frame.h"

using test_support::expect_exit;
using test_support::nibbles;
using test_support::service_frame;

namespace {

struct stream_case {
    const char* name;
    const char* stream;  // nibbles
    uint8_t hint;
    std::vector<int32_t> values;
};

// EAX 0x11223344, ECX 0x55667788, ESI 0x1000, stack word 9 = 0xCAFE, word 56 = 56.
void set_registers(service_frame& f) {
    f.reg(0) = 0x11223344;
    f.reg(1) = 0x55667788;
    f.reg(6) = 0x1000;
    f.frame[9] = 0xCAFE;
    f.frame[56] = 56;
}

TEST(GetnumApi, NumberCodesShorthandsAndRegisterReferences) {
    const stream_case cases[] = {
        {"plain codes", "4 0 5 86 C64", 0, {4, 0, 5, 6, 100}},
        {"prefix -1 is a register reference", "70 0", 0, {0x11223344}},
        {"shorthands with hint 0", "BC BF DF0 DFF EFC0 EFC5", 0,
         {64, 512, 1024, 0x2000000, 0x4000000, INT32_MIN}},
        {"no shorthands with hint 1", "BC EFC5", 1, {60, 4037}},
        {"prefixed codes are never shorthands", "7BC 3C00", 0, {60}},
        {"registers", "60 61 686", 0, {0x11223344, 0x55667788, 0x1000}},
        {"byte registers and zero", "6B8 6BD 6B4", 0, {0x44, 0x77, 0}},
        {"stack words", "689 6C38", 0, {0xCAFE, 56}},
        {"ESP reads the address of the return address", "64", 0, {0}},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.name);
        service_frame f;
        set_registers(f);
        api_reader r = f.reader(nibbles(c.stream));
        for (int32_t want : c.values) {
            if (std::string(c.name).find("ESP") != std::string::npos)
                want = static_cast<int32_t>(app_address(f.frame + 8));
            EXPECT_EQ(getnum_api(r, c.hint), want);
        }
    }
}

TEST(GetnumApi, InlineSequences) {
    service_frame f;
    // Header 6 D E 8, kind 0 (counted inline), type implied bytes, count 2; the bytes follow at
    // the next whole byte; then number mode resumes with 5.
    api_reader r = f.reader({0x6D, 0xE8, 0x02, 0x48, 0x69, 0x50});
    EXPECT_EQ(getnum_api(r, 0), 2);
    EXPECT_EQ(getnum_api(r, 0), 0x48);
    EXPECT_EQ(getnum_api(r, 0), 0x69);
    EXPECT_EQ(getnum_api(r, 0), 5);

    // A count of 0 delivers only its header value.
    r = f.reader(nibbles("6DE8 0 0 3"));
    EXPECT_EQ(getnum_api(r, 0), 0);
    EXPECT_EQ(getnum_api(r, 0), 3);

    // Terminated inline bytes (kind 1, type implied 1, terminator implied 0): with hint 9 the end
    // gives -2; with hint 0 the terminator is skipped and the next value delivered.
    // The low nibble of the header's last byte (4) is a spare nibble, read when number mode
    // resumes.
    for (uint8_t hint : {9, 0}) {
        r = f.reader({0x6D, 0xE8, 0x14, 'a', 'b', 0, 0x50});
        EXPECT_EQ(getnum_api(r, 0), -2);
        EXPECT_EQ(getnum_api(r, hint), 'a');
        EXPECT_EQ(getnum_api(r, hint), 'b');
        if (hint == 9) {
            EXPECT_EQ(getnum_api(r, hint), -2);
        }
        EXPECT_EQ(getnum_api(r, 0), 4);
        EXPECT_EQ(getnum_api(r, 0), 5);
    }

    // Number-mode elements: each register reference uses two of the count.
    f.reg(0) = 77;
    r = f.reader(nibbles("6DE8 0 5 0 3 60 4 5"));
    EXPECT_EQ(getnum_api(r, 0), 3);
    EXPECT_EQ(getnum_api(r, 0), 77);
    EXPECT_EQ(getnum_api(r, 0), 4);  // count used up
    EXPECT_EQ(getnum_api(r, 0), 5);
}

TEST(GetnumApi, WordElementsAlignAndLeaveTheGapUnread) {
    service_frame f;
    // Header ends after 7 nibbles of the 16-byte aligned stream: 6 D E 8 0 5 2, then count 2.
    // 16-bit elements start at the next even address; the gap nibble stays unread.
    std::vector<uint8_t> s = nibbles("6DE8 0 5 2 2");
    s.insert(s.end(), {0x34, 0x12, 0xCD, 0xAB, 0x50});
    api_reader r = f.reader(s);
    EXPECT_EQ(getnum_api(r, 0), 2);
    EXPECT_EQ(getnum_api(r, 0), 0x1234);
    EXPECT_EQ(getnum_api(r, 0), 0xABCD);
    EXPECT_EQ(getnum_api(r, 0), 5);  // number mode resumes after the elements

    // 32-bit elements (type 3 is taken as 4) from memory at an odd address start at the next
    // multiple of 4.
    uint32_t words[2] = {0xDEADBEEF, 0x01020304};
    std::memcpy(f.data + 4, words, 8);
    f.reg(6) = f.data_address(1);
    r = f.reader(nibbles("6DE8 2 5 3 2 86 5"));
    EXPECT_EQ(getnum_api(r, 0), 2);
    EXPECT_EQ(static_cast<uint32_t>(getnum_api(r, 0)), 0xDEADBEEFu);
    EXPECT_EQ(getnum_api(r, 0), 0x01020304);
    // The stream continues right after the address parameter.
    EXPECT_EQ(getnum_api(r, 0), 5);
}

TEST(GetnumApi, SequenceFromMemoryImpliesTheRegisterReference) {
    service_frame f;
    std::memcpy(f.data, "Hi\0", 3);
    f.reg(6) = f.data_address();
    // Kind 3: terminated, from memory; type and terminator implied; address implied "6 86".
    api_reader r = f.reader(nibbles("6DE8 3 86 0"));
    EXPECT_EQ(getnum_api(r, 0), -2);
    EXPECT_EQ(getnum_api(r, 9), 'H');
    EXPECT_EQ(getnum_api(r, 9), 'i');
    EXPECT_EQ(getnum_api(r, 9), -2);
    EXPECT_EQ(getnum_api(r, 0), 0);
}

TEST(GetnumApi, CharacterMode) {
    service_frame f;
    // Seven bytes whose eighth bits are 1,0,0,0,0,0,1 are followed by the character 0x41.
    std::vector<uint8_t> text = {0x80 | 'a', 'b', 'c', 'd', 'e', 'f', 0x80 | 'g', 'x'};
    std::vector<uint8_t> s = nibbles("6DE8 0 89");  // the packed character counts too
    s.insert(s.end(), text.begin(), text.end());
    api_reader r = f.reader(s);
    EXPECT_EQ(getnum_api(r, 1), 9);
    char_mode_on();
    std::string out;
    for (int i = 0; i < 9; ++i) out += static_cast<char>(getnum_api(r, 0));
    char_mode_off();
    EXPECT_EQ(out, "abcdefgAx");

    // Plain 7-bit text delivers no extra character; 16..31 are hexadecimal digits.
    s = nibbles("6DE8 0 89");
    s.insert(s.end(), {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x10, 0x1F});
    r = f.reader(s);
    EXPECT_EQ(getnum_api(r, 1), 9);
    char_mode_on();
    out.clear();
    for (int i = 0; i < 9; ++i) out += static_cast<char>(getnum_api(r, 0));
    char_mode_off();
    EXPECT_EQ(out, "abcdefg0F");
}

TEST(GetnumApi, RegisterIndexCodes) {
    service_frame f;
    // B 8 names AL, 8 6 ESI, the 3-nibble code of 56 frame word 56, B 4 the zero constant.
    api_reader r = f.reader(nibbles("B8 86 C38 B4 BD"));
    EXPECT_EQ(getreg32idx(r), reg_al);
    EXPECT_EQ(getreg32idx(r), 6);
    EXPECT_EQ(getreg32idx(r), 56);
    EXPECT_EQ(getreg32idx(r), reg_zero);
    EXPECT_EQ(getreg32idx(r), 0x7ffffffd);

    f.reg(1) = 0xAABBCCDD;
    write_reg32(r, 0x7ffffffd, 0x1234);  // CH
    EXPECT_EQ(f.reg(1), 0xAABB34DDu);
    write_reg32(r, reg_zero, 5);
    EXPECT_EQ(read_reg32(r, reg_zero), 0u);
    write_reg32(r, 20, 0x99);
    EXPECT_EQ(f.frame[20], 0x99u);
    auto [status, out] = expect_exit([&] { write_reg32(r, 0x7fffffef, 1); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "c_api: stack word 2147483631 is outside the application's memory\n");
}

TEST(GetnumApi, ImpliedParameters) {
    service_frame f;
    f.reg(3) = 123;
    // imply_regref: the stream holds only the register index (3 = EBX); with 4 first, an
    // explicit value follows.
    api_reader r = f.reader(nibbles("3 4 5"));
    imply_regref(r);
    EXPECT_EQ(getnum_api(r, 0), 123);
    imply_regref(r);
    EXPECT_EQ(getnum_api(r, 0), 5);
    // imply_number: the nibble 5 makes the value explicit, otherwise the default is used.
    r = f.reader(nibbles("5 2 3"));
    imply_number(r, 1);
    EXPECT_EQ(getnum_api(r, 0), 2);
    imply_number(r, 1);
    EXPECT_EQ(getnum_api(r, 0), 1);
    EXPECT_EQ(getnum_api(r, 0), 3);
}

struct fatal_case {
    const char* name;
    const char* stream;
    const char* message;
};

TEST(GetnumApi, FatalConditions) {
    const fatal_case cases[] = {
        {"reference to an index in 64..0x7ffffff3", "6 C40",
         "getnum_api: internal error: 6...\ni=64"},
        {"sequence kind above 3", "6DE8 4 0 0", "getnum_api: internal error: 6x...\n"},
        {"element type outside 0..4", "6DE8 0 5 5 1 0", "getnum_api: error\n"},
        {"register index 53", "6 C35", "getreg32idx: internal error\n"},
        {"reserved register index", "6 B5", "read_reg32: internal error\n"},
        {"reserved index in the sequence range", "6 B0", "getnum_api: internal error: 6...\ni=2147483632"},
        {"negative register index", "6 74FFFFFFFE", "read_reg32: internal error\n"},
        {"getlen", "FFF", "getlen: too long.\n"},
        {"prefix class 3", "7 C", "error-4\n"},
        {"prefix code BB", "7 BB", "error-5\n"},
        {"prefix code 80", "7 80", "error-6\n"},
    };
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(c.name);
        service_frame f;
        api_reader r = f.reader(nibbles(c.stream));
        auto [status, out] = expect_exit([&] {
            for (int i = 0; i < 4; ++i) getnum_api(r, 0);
        });
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out.substr(0, std::strlen(c.message)), c.message);
    }
}

}  // namespace
