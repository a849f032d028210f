// The parameter streams of trob.h's wrappers, read back with the host's own parameter reader:
// each reads as the service and parameters its wrapper means, with the values taken from the
// registers the wrapper loads, and ends exactly where the application resumes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/service_frame.h"
#include "trob_streams.h"

using test_support::service_frame;

namespace {

// The bytes of a ".byte 0x..,0x.." directive.
std::vector<uint8_t> directive_bytes(const char* directive) {
    std::vector<uint8_t> out;
    std::string s = directive;
    // This is an EXPECT because the ASSERT macros can only be used in functions that return
    // nothing. The check matters because the loop below starts at a fixed position, right behind
    // this prefix.
    EXPECT_EQ(s.rfind(".byte ", 0), 0u) << s;
    for (size_t at = 6; at < s.size();) {
        size_t comma = s.find(',', at);
        // Base 0 lets strtoul recognise the 0x prefix. For the last number there is no comma, so
        // the length passed to substr is huge and substr simply takes the rest of the string.
        out.push_back(
            static_cast<uint8_t>(std::strtoul(s.substr(at, comma - at).c_str(), nullptr, 0)));
        // Without this exit the next position would be npos + 1, which wraps to 0, and the loop
        // would begin again at the start of the directive.
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

// How the service reads its next parameter.
enum read_kind {
    number,      // getnum_api, hint 0
    number_h1,   // getnum_api, hint 1 (option selectors and indices)
    reg_index,   // getreg32idx (result registers of keys and time, presence and value registers)
    address,     // imply_regref, then a value (addresses, occurrences)
    sub_mode,    // imply_number 1, then a value (the command-line copy's sub-mode)
    print_text,  // the print service's sub-code and implied sequence: yields the count or -2
    query_form,  // func6 asks whether a declaration's nibble 5 follows: it must not
};
// One step the reader has to take, and what it must yield. The value is 64 bits wide so that it
// can hold both the -2 of an uncounted print and a 32-bit address read as unsigned.
struct read_step {
    read_kind kind;
    int64_t value;  // expected
};

// Registers the wrappers load, with values no parameter has by accident.
constexpr uint32_t ecx = 3, edx = 0x2222, ebx = 0x3333, esi = 0x6666;

// The reads are listed in the order of the stream. Each one starts where the one before it
// stopped, so leaving one out or swapping two shifts everything behind it.
struct stream_case {
    const char* name;
    const char* directive;
    std::vector<read_step> reads;
};

// Each case loads the registers as the wrapper would, places the stream in a frame and performs
// the reads a service would perform. The expected values are mostly register contents, which shows
// that the stream refers to the right register and not just that it has the right length.
TEST(Streams, EachWrapperReadsAsItsService) {
    // The table needs the value of EAX before any case has run, so this frame exists only to
    // supply it. The cases use frames of their own, which must therefore have their data at the
    // same address.
    service_frame probe;
    const int64_t eax = probe.data_address();  // EAX points at a text: "abc", then 0
    // Many streams begin with this number, and the number after it then selects the service: 4 for
    // reading and writing, 12 for the console, 11 for keys.
    const int64_t group = 0xFFFFFF;
    // A step with `ecx` or `eax` expects the content of the register, while a reg_index step
    // expects the register's number. In the "switch" case the selector is read from ECX, giving 3,
    // and the result register is 1, which is ECX again.
    const stream_case cases[] = {
        {"exit with EAX", TROB_STREAM_EXIT, {{number, 4}, {number, 3}, {number, eax}}},
        {"print text", TROB_STREAM_PRINT_TEXT, {{number, 5}, {print_text, -2}}},
        {"print counted", TROB_STREAM_PRINT, {{number, 5}, {print_text, ecx}}},
        {"command line",
         TROB_STREAM_CMDLINE,
         {{number, group},
          {number, 1},
          {number, 0},
          {number, 3},
          {sub_mode, 1},
          {number, ecx},
          {address, eax}}},
        {"option count",
         TROB_STREAM_OPT_COUNT,
         {{number, 6}, {query_form, 0}, {number_h1, 62}, {number_h1, ecx}, {reg_index, 0}}},
        {"print argument",
         TROB_STREAM_OPT_PRINT_ARG,
         {{number, 6}, {query_form, 0}, {number_h1, 60}, {number_h1, ecx}}},
        {"print argument, occurrence",
         TROB_STREAM_OPT_PRINT_ARG_AT,
         {{number, 6}, {query_form, 0}, {number_h1, 60}, {number_h1, ecx}, {address, esi}}},
        {"print value",
         TROB_STREAM_OPT_PRINT_VALUE,
         {{number, 6}, {query_form, 0}, {number_h1, 61}, {number_h1, ecx}}},
        {"print value, occurrence",
         TROB_STREAM_OPT_PRINT_VALUE_AT,
         {{number, 6}, {query_form, 0}, {number_h1, 61}, {number_h1, ecx}, {address, esi}}},
        {"usage", TROB_STREAM_USAGE, {{number, 6}, {query_form, 0}, {number_h1, 63}}},
        {"switch",
         TROB_STREAM_OPT_SWITCH,
         {{number, 6}, {query_form, 0}, {number_h1, ecx}, {reg_index, 1}}},
        {"switch, occurrence",
         TROB_STREAM_OPT_SWITCH_AT,
         {{number, 6}, {query_form, 0}, {number_h1, ecx}, {address, esi}, {reg_index, 1}}},
        {"required integer",
         TROB_STREAM_OPT_INT_REQ,
         {{number, 6}, {query_form, 0}, {number_h1, ecx}, {reg_index, 0}}},
        {"integer",
         TROB_STREAM_OPT_INT,
         {{number, 6}, {query_form, 0}, {number_h1, ecx}, {reg_index, 1}, {reg_index, 0}}},
        {"integer, occurrence",
         TROB_STREAM_OPT_INT_AT,
         {{number, 6},
          {query_form, 0},
          {number_h1, ecx},
          {address, esi},
          {reg_index, 1},
          {reg_index, 0}}},
        {"required text",
         TROB_STREAM_OPT_TEXT_REQ,
         {{number, 6},
          {query_form, 0},
          {number_h1, ecx},
          {number, 3},
          {number, edx},
          {address, eax}}},
        {"text",
         TROB_STREAM_OPT_TEXT,
         {{number, 6},
          {query_form, 0},
          {number_h1, ecx},
          {reg_index, 1},
          {number, 3},
          {number, edx},
          {address, eax}}},
        {"text, occurrence",
         TROB_STREAM_OPT_TEXT_AT,
         {{number, 6},
          {query_form, 0},
          {number_h1, ecx},
          {address, esi},
          {reg_index, 1},
          {number, 3},
          {number, edx},
          {address, eax}}},
        {"whole line, occurrence",
         TROB_STREAM_OPT_LINE_AT,
         {{number, 6},
          {query_form, 0},
          {number_h1, ecx},
          {address, esi},
          {number, 3},
          {number, edx},
          {address, eax}}},
        {"required file",
         TROB_STREAM_OPT_FILE_REQ,
         {{number, 6}, {query_form, 0}, {number_h1, ecx}, {number, edx}, {number, ebx}}},
        {"file",
         TROB_STREAM_OPT_FILE,
         {{number, 6},
          {query_form, 0},
          {number_h1, ecx},
          {reg_index, 1},
          {number, edx},
          {number, ebx}}},
        {"file, occurrence",
         TROB_STREAM_OPT_FILE_AT,
         {{number, 6},
          {query_form, 0},
          {number_h1, ecx},
          {address, esi},
          {reg_index, 1},
          {number, edx},
          {number, ebx}}},
        {"open",
         TROB_STREAM_OPEN,
         {{number, group}, {number, 3}, {number, ecx}, {number, edx}, {number, 3}, {address, eax}}},
        {"close", TROB_STREAM_CLOSE, {{number, group}, {number, 2}, {number, 0}, {number, eax}}},
        {"read",
         TROB_STREAM_READ,
         {{number, group},
          {number, 4},
          {number, 0},
          {number, ecx},
          {number, 2},
          {number, edx},
          {number, 0},
          {address, eax}}},
        {"read all",
         TROB_STREAM_READ_ALL,
         {{number, group},
          {number, 4},
          {number, 2},
          {number, ecx},
          {number, 2},
          {number, edx},
          {number, 0},
          {address, eax}}},
        {"write",
         TROB_STREAM_WRITE,
         {{number, group},
          {number, 4},
          {number, 1},
          {number, ecx},
          {number, 2},
          {number, edx},
          {number, 0},
          {address, eax}}},
        {"write all",
         TROB_STREAM_WRITE_ALL,
         {{number, group},
          {number, 4},
          {number, 3},
          {number, ecx},
          {number, 2},
          {number, edx},
          {address, eax}}},
        {"locate",
         TROB_STREAM_LOCATE,
         {{number, group}, {number, 12}, {number, 1}, {number, eax}, {number, ecx}, {number, 0}}},
        {"colour",
         TROB_STREAM_COLOR,
         {{number, group}, {number, 12}, {number, 2}, {number, eax}, {number, ecx}, {number, 0}}},
        {"clear", TROB_STREAM_CLEAR, {{number, group}, {number, 12}, {number, 3}, {number, 0}}},
        {"console size",
         TROB_STREAM_CONSOLE_SIZE,
         {{number, group}, {number, 12}, {number, 4}, {number, eax}, {number, ecx}, {number, 0}}},
        {"key", TROB_STREAM_KEY, {{number, group}, {number, 11}, {number, 2}, {reg_index, 0}}},
        {"wait for a key",
         TROB_STREAM_WAIT_KEY,
         {{number, group}, {number, 11}, {number, 3}, {reg_index, 0}}},
        {"sleep seconds",
         TROB_STREAM_SLEEP,
         {{number, group}, {number, 10}, {number, 0}, {number, 32}, {number, eax}}},
        {"sleep 1024ths",
         TROB_STREAM_SLEEP_1024,
         {{number, group}, {number, 10}, {number, 0}, {number, 22}, {number, eax}}},
        {"time", TROB_STREAM_TIME, {{number, group}, {number, 13}, {number, 0}, {reg_index, 0}}},
        {"allocate",
         TROB_STREAM_ALLOC,
         {{number, group}, {number, 8}, {number, 0}, {number, eax}, {number, 0}}},
        {"unpacked size",
         TROB_STREAM_UNPACKED_SIZE,
         {{number, group}, {number, 7}, {number, 1}, {address, eax}, {number, 0}}},
        {"unpack",
         TROB_STREAM_UNPACK,
         {{number, group},
          {number, 7},
          {number, 2},
          {number, ecx},
          {address, edx},
          {address, eax},
          {number, 0}}},
        {"filter, encoding",
         TROB_STREAM_RJC_ENCODE,
         {{number, group},
          {number, 7},
          {number, 3},
          {number, 1},
          {number, 2},
          {number, ecx},
          {address, eax},
          {number, edx},
          {number, ebx},
          {number, esi},
          {number, 0}}},
        {"filter, decoding",
         TROB_STREAM_RJC_DECODE,
         {{number, group},
          {number, 7},
          {number, 3},
          {number, 0},
          {number, 2},
          {number, ecx},
          {address, eax},
          {number, edx},
          {number, ebx},
          {number, esi},
          {number, 0}}},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new frame, so neither registers nor reader position carry over from
        // the case before.
        service_frame f;
        // The count of 4 includes the closing 0, which ends the text for the print without a
        // length. The print with a length takes its count from ECX, and 3 is exactly the number of
        // letters.
        std::memcpy(f.data, "abc", 4);
        f.reg(0) = static_cast<uint32_t>(eax);
        // The indices follow the processor's numbering of the registers: 1 is ECX, 2 is EDX, 3 is
        // EBX and 6 is ESI. The reg_index steps expect the same numbers.
        f.reg(1) = ecx, f.reg(2) = edx, f.reg(3) = ebx, f.reg(6) = esi;
        std::vector<uint8_t> bytes = directive_bytes(c.directive);
        api_reader r = f.reader(bytes);
        // A wrong value does not stop the case, so one run shows all the steps that differ.
        for (const read_step& s : c.reads) {
            int64_t got = 0;
            switch (s.kind) {
                case number:
                    got = getnum_api(r, 0);
                    break;
                case number_h1:
                    got = getnum_api(r, 1);
                    break;
                case reg_index:
                    // This yields which register is named and not what it holds, because the
                    // service needs to know where to put its result.
                    got = getreg32idx(r);
                    break;
                case address:
                    // The reader has to be told before the read that a register reference is
                    // implied; the value that follows is then the content of that register, such
                    // as the text's address in EAX.
                    imply_regref(r);
                    // The cast keeps an address from 0x80000000 up positive when it is widened to
                    // 64 bits.
                    got = static_cast<uint32_t>(getnum_api(r, 0));
                    break;
                case sub_mode:
                    // The implied 1 is set up right before the read that is to use it. Only the
                    // command line case has this step, and it expects 1 back.
                    imply_number(r, 1);
                    got = getnum_api(r, 0);
                    break;
                case query_form:
                    // The expected result is 0: the next nibble is not 5 and stays unread, so the
                    // selector that follows is still read from its first nibble.
                    got = take_nibble(r, 5);
                    break;
                case print_text: {
                    // A 4 here announces that a sub-code follows in the stream. If it is missing,
                    // a 0 is put back in front, so the next read yields sub-code 0 either way.
                    if (!take_nibble(r, 4)) unget_nibble(r, 0);
                    // Any other sub-code would give the rest of the stream a different meaning, so
                    // the test stops here instead of reading on.
                    ASSERT_EQ(getnum_api(r, 0), 0) << "print sub-code";
                    // This has to come before the count is read, since the count and the
                    // characters belong to the implied sequence.
                    imply_sequence(r);
                    // A negative result means that no length was given and the text runs to its
                    // end mark; otherwise it is the number of characters, 3 in the counted case.
                    int32_t n = getnum_api(r, 1);
                    got = n;
                    // The text comes from memory, and the stream continues after its address.
                    std::string text;
                    if (n < 0) {
                        // The end of the text arrives as a negative value. A closing 0 returned as
                        // a character would pass this condition, be added to the text and fail the
                        // comparison with "abc".
                        for (int32_t ch; (ch = getnum_api(r, 9)) >= 0;)
                            text += static_cast<char>(ch);
                    } else {
                        // Exactly n characters are read, so the closing 0 in memory plays no part
                        // in the counted form.
                        for (int32_t i = 0; i < n; ++i) text += static_cast<char>(getnum_api(r, 0));
                    }
                    // Both forms must deliver the same text, though one stops at the end mark and
                    // the other by its count.
                    EXPECT_EQ(text, "abc");
                    break;
                }
            }
            EXPECT_EQ(got, s.value);
        }
        // Every nibble is used: the application resumes right behind the stream.
        EXPECT_EQ(reader_bytepos(r.nr), f.stream + bytes.size());
        // The position alone would not show a reader that is still in the middle of a sequence, so
        // its mode must be back at 0 as well.
        EXPECT_EQ(r.elem_mode, 0);
    }
}

}  // namespace
