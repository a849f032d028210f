// The dispatcher: function codes, batches, where the application resumes, exit and print.
#include <gtest/gtest.h>

#include <unistd.h>

#include "api/services.h"
#include "state/host_state.h"
#include "support/service_frame.h"

using test_support::call_result;
using test_support::call_returning;
using test_support::call_service;
using test_support::nibbles;
using test_support::service_frame;

namespace {

uint32_t resumed_at(service_frame& f) { return f.frame[8] - app_address(f.stream); }

TEST(Dispatcher, ResumesAtTheFirstUnconsumedByte) {
    service_frame f;
    // A single 0 in the high nibble: the low nibble is skipped.
    call_returning(f, {0x0F});
    EXPECT_EQ(resumed_at(f), 1u);
    // 3, 0, 3: the batch ends at the second 3, which ends a byte.
    call_returning(f, nibbles("3 0 3 7"));
    EXPECT_EQ(resumed_at(f), 2u);
    // 3 and 255 codes 0: resumes after the 256th code.
    call_returning(f, nibbles("3" + std::string(255, '0') + "5"));
    EXPECT_EQ(resumed_at(f), 128u);
}

TEST(Dispatcher, BatchOf255OpensAnotherAtTheLastCode) {
    service_frame f;
    // 3, 254 codes 0, then 3 as the 255th code opens a new batch: 0 and 3 follow.
    call_returning(f, nibbles("3" + std::string(254, '0') + "3 0 3"));
    EXPECT_EQ(resumed_at(f), 129u);
}

TEST(Dispatcher, WithEdiTheReturnAddressStays) {
    service_frame f;
    std::memcpy(f.data, nibbles("0").data(), 1);
    f.reg(7) = f.data_address();
    uint32_t ret = f.frame[8];
    call_returning(f, {});
    EXPECT_EQ(f.frame[8], ret);
    EXPECT_EQ(f.reg(7), f.data_address());
}

TEST(Dispatcher, PrintInlineAndFromMemory) {
    service_frame f;
    last_char = 0;
    // The Overview's print: 5 0 2, a spare nibble, then "Hi".
    EXPECT_EQ(call_returning(f, {0x50, 0x20, 'H', 'i'}), "Hi");
    EXPECT_EQ(resumed_at(f), 4u);
    EXPECT_EQ(last_char, 'i');
    // 5 3 8 6: the text ESI points at, up to its 0 byte.
    std::memcpy(f.data, "text\n", 6);
    f.reg(6) = f.data_address();
    EXPECT_EQ(call_returning(f, nibbles("5 3 86")), "text\n");
    EXPECT_EQ(last_char, '\n');
    // Count 0 prints nothing and keeps last_char.
    EXPECT_EQ(call_returning(f, nibbles("5 0 0")), "");
    EXPECT_EQ(last_char, '\n');
}

struct exit_case {
    const char* name;
    const char* stream;
    uint8_t last;
    uint8_t newline_flag;
    int status;
    const char* output;
};

TEST(Dispatcher, ExitStatusesAndTheNewlineRule) {
    const exit_case cases[] = {
        {"exit 0", "4 0", 0, 1, 0, ""},
        {"exit 1", "4 1", 0, 1, 1, ""},
        {"exit with a value", "4 3 74000003E8", 0, 1, 1000, ""},
        {"newline after text", "4 0", 'x', 1, 0, "\n"},
        {"no newline after a newline", "4 0", '\n', 1, 0, ""},
        {"no newline when the header cleared it", "4 0", 'x', 0, 0, ""},
        {"bad sub-code", "4 2", 'x', 1, 1, "\nc_api: func4: error\n"},
        {"bad function code", "1", 'x', 1, 1, "c_api: error i=1\n"},
        {"bad print sub-code", "5 4 1", 0, 1, 1, "c_api: func5: error\n"},
        {"bad group code", "FEFFFFFF 5", 0, 1, 1, "c_api: junk_error i=5\n"},
        {"bad key option", "FEFFFFFF 8B 4 0", 0, 1, 1, "c_api: junk_inkey: bad option (4)\n"},
    };
    for (const exit_case& c : cases) {
        SCOPED_TRACE(c.name);
        service_frame f;
        last_char = c.last;
        exit_newline = c.newline_flag;
        call_result r = call_service(f, nibbles(c.stream));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.output);
    }
    reset_host_state();
}

TEST(Dispatcher, AllocationTimeAndSleep) {
    service_frame f;
    // Sub-function 8: reserved, size 100, result into EBX.
    call_returning(f, nibbles("FEFFFFFF 88 0 C64 3"));
    uint32_t block = f.reg(3);
    EXPECT_EQ(block % 16, 0u);
    EXPECT_NE(app_bytes(block, 100), nullptr);
    // A negative result index stores nothing.
    f.reg(3) = 7;
    call_returning(f, nibbles("FEFFFFFF 88 0 C64 74FFFFFFFE"));
    EXPECT_EQ(f.reg(3), 7u);
    // Sub-function 13: the time of day into ECX.
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    call_returning(f, nibbles("FEFFFFFF 8D 0 1"));
    EXPECT_GE(f.reg(1), before);
    EXPECT_LE(f.reg(1), before + 2);
    // Sub-function 10 with e = 32 and v = 0 returns at once; sub-function 9 reads three values.
    call_returning(f, nibbles("3 FEFFFFFF 8A 0 A0 0 FEFFFFFF 89 1 2 3 3"));
    EXPECT_EQ(resumed_at(f), 15u);
}

TEST(Dispatcher, AllocationsOfSizeZeroGetBlocksOfTheirOwn) {
    // Sizes 0, 0, 1 and 0 into EAX, ECX, EDX and EBX: four different blocks in ascending order.
    service_frame f;
    const std::string alloc = "FEFFFFFF 88 0 ";  // sub-function 8, reserved, then size and index
    call_returning(
        f, nibbles("3 " + alloc + "0 0 " + alloc + "0 1 " + alloc + "1 2 " + alloc + "0 3 0"));
    uint32_t blocks[] = {f.reg(0), f.reg(1), f.reg(2), f.reg(3)};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(blocks[i], 0u);
        EXPECT_EQ(blocks[i] % 16, 0u);
        if (i > 0) {
            EXPECT_GT(blocks[i], blocks[i - 1]);
        }
    }
}

TEST(Dispatcher, OutOfMemory) {
    service_frame f;
    call_result r = call_service(f, nibbles("FEFFFFFF 88 0 74FFFFFFF0 0"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Out of memory (need:-16)\n");
}

// Keys from a pipe: the bytes are the keys; Enter and Backspace are mapped, other codes discard
// what is waiting.
TEST(Dispatcher, KeysFromAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(0);
    dup2(fds[0], 0);
    service_frame f;
    std::vector<uint32_t> got;
    auto poll_keys = [&](const std::string& keys, int polls) {
        ASSERT_EQ(write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        for (int i = 0; i < polls; ++i) {
            call_returning(f, nibbles("FEFFFFFF 8B 2 0"));  // option 2 into EAX
            got.push_back(f.reg(0));
        }
    };
    poll_keys("a\n\x7f\x1b[A", 4);  // the escape sequence discards its waiting bytes
    poll_keys("z", 2);
    EXPECT_EQ(got, (std::vector<uint32_t>{'a', 13, 8, 0, 'z', 0}));
    close(fds[1]);
    // Option 3 at the end of input cannot wait for a key.
    call_result r = call_service(f, nibbles("FEFFFFFF 8B 3 0"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "c_api: junk_inkey: end of input\n");
    dup2(saved, 0);
    close(saved);
    close(fds[0]);
}

}  // namespace
