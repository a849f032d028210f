// Printing through the real host: texts in every form the bulk path takes, with packed eighth
// bits, hexadecimal digit values and a text long enough to go out in runs.
#include <gtest/gtest.h>

#include "support/assemble.h"
#include "support/run_process.h"

using namespace test_support;

namespace {

TEST(PrintText, TextsReachStandardOutputExactly) {
    // 1. The text at ESI up to its 0 byte: seven characters whose eighth bits are 1,0,0,0,0,0,1
    //    are followed by the character 0x41; from then on every seventh is followed by one.
    // 2. Inline, counted: 0x10 and 0x1F are '0' and 'F'.
    // 3. 64 KiB of 7-bit text at EDX, counted, ending in a newline.
    std::vector<uint8_t> code = assemble(R"(
        mov %esi, %ebp
        lea text(%ebx), %esi
        call *(%ebp)
        .byte 0x53, 0x86
        call *(%ebp)
        .byte 0x50, 0x30, 0x10, 0x1F, 'z'
        mov %edx, %edi
        mov $65536, %ecx
        mov $'q', %al
        rep stosb
        movb $10, -1(%edi)
        mov %edx, %eax
        xor %edi, %edi              # the stream follows the call
        call *(%ebp)
        .byte 0x52, 0xDF, 0x60      # count 1024 << 6 (the shorthand D F 6), address in EAX
        ret
        text: .byte 0xE1, 'b', 'c', 'd', 'e', 'f', 0xE7, 0x10, 0x1F, 'x', 'y', 'z', 'w', 'v', 'u', 0)");
    temp_dir dir;
    process_result r = run_process(
        {bin_path("trob"), dir.write("app.v01", short_app(v01_format::flag_no_filter, code))});
    EXPECT_EQ(r.status, 0);
    // The second group's eighth bits are all 0, but once packed characters are in use that
    // character is delivered too: 0, the terminator, which ends the text before "u".
    std::string expected = "abcdefgA0Fxyzwv0Fz" + std::string(65535, 'q') + "\n";
    EXPECT_EQ(r.out.size(), expected.size()) << r.out.substr(0, 200);
    EXPECT_TRUE(r.out == expected);
}

}  // namespace
