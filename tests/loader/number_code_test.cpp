// Number codes through the real nibble reader: every length class, the prefixed forms, the
// special codes and their fatal codes, the byte position after a number and item skipping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/nibble_reader.h"
#include "platform/process_end.h"

namespace {

// Nibbles from a string of hexadecimal digits; spaces are ignored.
std::vector<uint8_t> nibble_values(const std::string& hex) {
    std::vector<uint8_t> out;
    // OR with 0x20 folds upper-case letters to lower case, so A and a both give 10; digits take
    // the first branch. Other characters are not rejected, so a case string may hold hexadecimal
    // digits and spaces only.
    for (char c : hex)
        if (c != ' ')
            out.push_back(static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
    return out;
}

// A source holding the nibbles from nibble `skip` on (the nibbles before are 0 and consumed
// first), with zero bytes behind the data for the reader's look-ahead.
struct source {
    // The reader's cursor points into this buffer, so the buffer must not be resized once r is set
    // up, and a copied source would have a cursor into the buffer of the one it was copied from.
    std::vector<uint8_t> bytes;
    size_t data_size;
    // The cursor runs ahead of the numbers taken: count is the nibbles already loaded but still
    // unread. With the cursor 4 bytes in and a count of 7, consumed() gives 8 - 7 = 1.
    nibble_reader r;

    explicit source(const std::string& hex, int skip = 0) {
        std::vector<uint8_t> n(skip, 0);
        for (uint8_t v : nibble_values(hex)) n.push_back(v);
        // The loop below takes nibbles in pairs, so an odd total gets a zero low nibble; without
        // it n[i + 1] would read past the vector.
        if (n.size() & 1) n.push_back(0);
        for (size_t i = 0; i < n.size(); i += 2) bytes.push_back(n[i] << 4 | n[i + 1]);
        // Taken before the zero bytes are appended, so the end passed to reader_init is the end of
        // the data and not of the padding.
        data_size = bytes.size();
        // This may move the buffer, so it has to come before reader_init receives its pointers.
        bytes.resize(bytes.size() + 16, 0);
        reader_init(r, bytes.data(), bytes.data() + data_size);
        if (skip) skip_nibbles(r, skip);
    }
    // Nibbles consumed so far.
    long consumed() const { return 2 * (r.cursor - bytes.data()) - r.count; }
};

struct number_case {
    const char* name;
    const char* nibbles;
    uint32_t value;
    // Differs from value in one row: the lone 6, which getnum_ref turns into 0xFFFFFFFF. Written
    // as 86, it stays 6 for both functions.
    uint32_t ref_value;  // what getnum_ref reads
    int length;          // nibbles the number takes
};

// Spaces only separate the parts of a code. In the shift rows these are the selector, the count
// and the operand: 7B8 C61 1 has count 97, 97 mod 32 is 1, and 1 << 1 = 2. The length is the sum
// of the parts, there 3 + 3 + 1 = 7.
const number_case number_cases[] = {
    {"class 1", "5", 5, 5, 1},
    {"lone 6 is the register marker for getnum_ref", "6", 6, 0xFFFFFFFF, 1},
    {"6 written in two nibbles", "86", 6, 6, 2},
    {"class 2 maximum", "BF", 63, 63, 2},
    {"class 3 (100)", "C64", 100, 100, 3},
    {"class 3 maximum", "DFF", 511, 511, 3},
    {"class 4 maximum", "EFFF", 4095, 4095, 4},
    {"class 5", "F7FFF", 0x7FFF, 0x7FFF, 5},
    {"class 6", "FBFFFF", 0x3FFFF, 0x3FFFF, 6},
    {"class 7", "FD12345", 0x112345, 0x112345, 7},
    {"class 8", "FEABCDEF", 0xABCDEF, 0xABCDEF, 8},
    {"class 16 keeps its last 8 nibbles", "FF0 99999 12345678", 0x12345678, 0x12345678, 16},
    {"class 20", "FF8 999999999 CAFEBABE", 0xCAFEBABE, 0xCAFEBABE, 20},
    {"class 24", "FFD 9999999999999 00000001", 1, 1, 24},
    {"class 32", "FFE 999999999999999999999 87654321", 0x87654321, 0x87654321, 32},
    {"-1 as 7 0, in both variants", "70", 0xFFFFFFFF, 0xFFFFFFFF, 2},
    {"prefixed four bytes", "74 12345678", 0x12345678, 0x12345678, 10},
    {"a run of prefixes acts as one", "777 4 12345678", 0x12345678, 0x12345678, 12},
    {"prefixed byte", "71 FF", 0xFF, 0xFF, 4},
    {"prefixed two bytes", "72 8001", 0x8001, 0x8001, 6},
    {"prefixed three bytes", "73 ABCDEF", 0xABCDEF, 0xABCDEF, 8},
    {"prefixed five bytes keep the last 8 nibbles", "75 99 12345678", 0x12345678, 0x12345678, 12},
    {"prefixed six bytes", "76 9999 00000010", 0x10, 0x10, 14},
    {"prefix before class 8 changes nothing", "7 FE123456", 0x123456, 0x123456, 9},
    {"prefix before class 16", "7 FF0 00000 DEADBEEF", 0xDEADBEEF, 0xDEADBEEF, 17},
    {"shift: 5 << 3 = 40", "7B8 3 5", 40, 40, 5},
    {"shift with ones: (5 << 3) | 7 = 47", "7B9 3 5", 47, 47, 5},
    {"shift count taken mod 32", "7B8 C61 1", 2, 2, 7},  // 97
    {"shift with ones by 0", "7B9 0 5", 5, 5, 5},
    {"shifted-out bits are lost", "7B8 9F 74 FFFFFFFF", 0x80000000, 0x80000000, 15},
    {"shift operands use getnum: a lone 6 is 6", "7B8 6 1", 64, 64, 5},
    {"nibble field of 0", "7BA0", 0, 0, 4},
    {"nibble field of 3", "7BA 3 ABC", 0xABC, 0xABC, 7},
    {"nibble field of 10 keeps the last 8", "7BA 8A 12 3456789A", 0x3456789A, 0x3456789A, 15},
    {"16-bit little-endian", "7BC 3412", 0x1234, 0x1234, 7},
    {"32-bit little-endian", "7BD 78563412", 0x12345678, 0x12345678, 11},
    {"64-bit little-endian keeps the low half", "7BE 78563412 FFFFFFFF", 0x12345678, 0x12345678,
     19},
};

TEST(NumberCode, EveryFormReadsItsValueAndLength) {
    for (const number_case& c : number_cases) {
        // At a byte boundary and one nibble into a byte, with a sentinel number behind.
        for (int skip : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (skip ? " (odd start)" : ""));
            // The sentinel 3 shows that the reader stands right behind the number: a nibble too
            // few or too many would make the next getnum start elsewhere.
            source plain(std::string(c.nibbles) + " 3", skip);
            EXPECT_EQ(getnum(plain.r), c.value);
            EXPECT_EQ(plain.consumed(), skip + c.length);
            EXPECT_EQ(getnum(plain.r), 3u);
            // The first source is already used up, so getnum_ref gets its own over the same
            // nibbles.
            source ref(std::string(c.nibbles) + " 3", skip);
            EXPECT_EQ(getnum_ref(ref.r), c.ref_value);
            EXPECT_EQ(ref.consumed(), skip + c.length);
        }
    }
}

TEST(NumberCode, LengthClassesLookWithoutConsuming) {
    // Each string holds just the nibbles that decide the class, up to three: F0 and F8 part at the
    // second nibble, FF0 and FF8 at the third. The rest of the announced length is left to the
    // zero bytes behind.
    const std::pair<const char*, int> cases[] = {
        {"0", 1},  {"7", 1},    {"8", 2},    {"B", 2},    {"C", 3},
        {"D", 3},  {"E", 4},    {"F0", 5},   {"F8", 6},   {"FC", 7},
        {"FE", 8}, {"FF0", 16}, {"FF8", 20}, {"FFC", 24}, {"FFE", 32},
    };
    for (auto [nibbles, length] : cases) {
        SCOPED_TRACE(nibbles);
        source s(nibbles);
        EXPECT_EQ(getlen(s.r), length);
        EXPECT_EQ(s.consumed(), 0);
    }
}

TEST(NumberCode, RejectedCodesEndTheProcess) {
    const std::pair<const char*, const char*> cases[] = {
        {"FFF", "getlen: too long.\n"},
        {"7FF F", "getlen: too long.\n"},
        {"7C", "error-4\n"},
        {"7E", "error-4\n"},
        {"7F0", "error-4\n"},
        {"7FD", "error-4\n"},
        {"7BB", "error-5\n"},
        {"780", "error-6\n"},
        {"7B7", "error-6\n"},
        {"7BF", "error-6\n"},
        {"7B8 7C", "error-4\n"},  // inside a shift operand
    };
    // Makes the end of the process arrive as a process_exit exception, so that one test can go
    // through all the rejected codes.
    exits_throw = true;
    for (auto [nibbles, message] : cases) {
        SCOPED_TRACE(nibbles);
        source s(nibbles);
        testing::internal::CaptureStdout();
        // Stays -1 if getnum returns normally, so a code that is wrongly accepted fails the status
        // check below.
        int status = -1;
        try {
            getnum(s.r);
        } catch (const process_exit& e) {
            status = e.status;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), message);
        EXPECT_EQ(status, 1);
    }
}

TEST(NumberCode, BytePositionSkipsAnUnreadLowNibble) {
    // 5 ends in the high nibble of byte 0: byte 0 counts as consumed.
    source high("5 0 9");
    getnum(high.r);
    EXPECT_EQ(reader_bytepos(high.r), high.bytes.data() + 1);
    // 8 6 ends with the low nibble of byte 0: the same position.
    source low("86 9");
    getnum(low.r);
    EXPECT_EQ(reader_bytepos(low.r), low.bytes.data() + 1);
    // Across refills: after 20 one-nibble numbers the position is byte 10.
    source many("1111111111 1111111111 22");
    // Twenty numbers of one nibble each are 20 / 2 = 10 bytes.
    for (int i = 0; i < 20; ++i) getnum(many.r);
    EXPECT_EQ(reader_bytepos(many.r), many.bytes.data() + 10);
    // A refill may load more bytes, but it consumes nothing, so the position must not move.
    reader_refill(many.r);
    EXPECT_EQ(reader_bytepos(many.r), many.bytes.data() + 10);
}

TEST(NumberCode, SkipItemTakesEachRangeItsPayload) {
    // Each item is a code followed by its payload. In 97 9 1 the code is 23 and the count 91 is
    // 17, so 17 nibbles follow; in 8D 2 8C 1 0 4 5 the two items are a group holding code 0, and
    // code 4 with the number 5. Zero and negative counts take nothing further.
    const std::pair<const char*, const char*> cases[] = {
        {"code 0", "0"},
        {"code 1 and one number", "1 C64"},
        {"code 11 and one number", "8B 74 12345678"},
        {"group of two items", "8C 2 1 5 0"},
        {"group with a nested group", "8D 2 8C 1 0 4 5"},
        {"group with count 0", "8D 0"},
        {"negative group count", "8D 70"},
        {"nibble run of 5", "90 5 ABCDE"},
        {"nibble run of 17", "97 9 1 77777777777777777"},
        {"negative nibble run count", "94 70"},
        {"numbers", "98 3 5 C64 70"},
        {"code 32 has no payload", "A0"},
        {"negative code has no payload", "70"},
    };
    for (auto [name, nibbles] : cases) {
        for (int skip : {0, 1}) {
            SCOPED_TRACE(std::string(name) + (skip ? " (odd start)" : ""));
            source s(std::string(nibbles) + " 3", skip);
            skip_item(s.r);
            // skip_item is checked through the sentinel alone: reading 3 means that the whole
            // payload, and no more, was passed.
            EXPECT_EQ(getnum(s.r), 3u);
        }
    }
}

TEST(NumberCode, SkipItemRefusesDeepNesting) {
    exits_throw = true;
    // Each 8C 1 opens a group of one item, the innermost item is code 0, and the 3 behind it is
    // the sentinel.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "8C 1 ";
        return s + "0 3";
    };
    source ok(nested(max_item_depth));
    skip_item(ok.r);
    EXPECT_EQ(getnum(ok.r), 3u);

    // One level more than the accepted depth above, which pins the limit from both sides.
    source deep(nested(max_item_depth + 1));
    testing::internal::CaptureStdout();
    EXPECT_THROW(skip_item(deep.r), process_exit);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "skip_item: items nested too deeply\n");
}

}  // namespace
