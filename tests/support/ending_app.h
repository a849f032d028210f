// The application end-to-end tests of endings use: it puts a terminal on standard input into
// key mode (a key poll), writes "hello" through slot 4 into the file "out" (it stays in the
// slot's buffer), prints a text and goes on with an ending at code offset 0x80.
#pragma once
#include <string>
#include <vector>

#include "support/assemble.h"

namespace test_support {

// Opens the name at `name` in the code image for writing into slot 4 and writes the 5 bytes at
// `hello` through it, checked.
inline const std::string write_hello_to_out = R"(
        lea name(%ebx), %ebp
        lea hello(%ebx), %edx
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x39, 0x84, 0x35  # open EBP for writing into slot 4
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x43, 0x42, 0x52  # write 5 bytes at EDX, checked
)";
inline const std::string out_and_hello = R"(
name:   .asciz "out"
hello:  .ascii "hello")";

// Header flags of the test applications: no relative-jump filter over the code.
constexpr uint8_t filter_off = 4;

// `ending` starts at code offset 0x80 with EAX and ECX 0; `text` ends at its first 0.
inline std::vector<uint8_t> ending_app(const std::string& text, const std::string& ending) {
    return short_app(filter_off, assemble(R"(
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x8B, 0x20        # poll a key into EAX
)" + write_hello_to_out + R"(
        call *(%esi)
        .byte 0x51                                      # print the text behind, up to its 0
        .asciz ")" + text + R"("
        xor %eax, %eax
        xor %ecx, %ecx
        .org 0x80, 0x90
)" + ending + out_and_hello));
}

}  // namespace test_support
