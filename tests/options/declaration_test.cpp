// The option table: the legacy set, declarations with their records, shorthands, raw bytes in
// the stream, the length limits of names and usage texts, and every refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "options/option_fixture.h"

using namespace option_test;
using test_support::service_frame;

namespace {

// The text is stored as unsigned bytes ending in NUL, so the string stops at the first NUL.
std::string usage_of(const option_entry& e) {
    return reinterpret_cast<const char*>(e.usage_text);
}

// The table keeps the control bytes as they are; they are filled in when a usage line is printed.
// The lines expected below show this text as input-file for options named in and as output-file
// for those named out.
const std::string file_usage = "\x01put-\x02";

TEST(OptionTable, LegacySetAndProgramName) {
    // The program name is what follows the last slash or backslash, so a path ending in a slash
    // gives an empty name.
    const std::pair<const char*, const char*> names[] = {
        {"dir/sub\\app", "app"}, {"app", "app"}, {"a/b/", ""}, {"\\x", "x"}};
    for (auto [typed, program] : names) {
        SCOPED_TRACE(typed);
        app_args args({typed});
        args.install();
        const option_table& t = opt_table;
        EXPECT_STREQ(t.program_name, program);
        EXPECT_EQ(t.option_count, 2);
        // Index 1 is the argument-list entry, so words without a name go there and not to the
        // whole-line entry.
        EXPECT_EQ(t.first_positional, 1);
        // Installing does not match anything yet; a declaration or a query does, and sets this to
        // 1.
        EXPECT_EQ(t.matched, 0u);
        EXPECT_STREQ(t.entries[0].name, "");
        EXPECT_EQ(t.entries[0].type, type_whole_line);
        EXPECT_EQ(t.entries[0].flags, 0);
        EXPECT_STREQ(t.entries[1].name, "");
        EXPECT_EQ(t.entries[1].type, type_arg_list);
        EXPECT_EQ(t.entries[1].flags, optional | repeatable);
    }
}

TEST(Declaration, WorkedExample) {
    app_args args({"conv", "src.txt", "size:4k", "-v", "out:dst.txt"});
    args.install();
    service_frame f;
    param_stream s = conv_declaration();
    call_result r = call(f, s);
    // -1 goes with a call after which the application resumes; the refusals below give 1 instead.
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "");
    // The application resumes behind the end record.
    EXPECT_EQ(f.frame[8], app_address(f.stream) + s.w.bytes.size());

    const option_table& t = opt_table;
    EXPECT_EQ(t.first_positional, 0);
    EXPECT_EQ(t.option_count, 4);
    EXPECT_EQ(t.matched, 1u);
    // Expected state after matching. The given flag was added for each option found on the command
    // line, so a required option ends with given alone. The \x1f behind the text of out is the
    // byte that a line-break record appends.
    struct want {
        const char* name;
        uint8_t type, flags;
        std::string usage;
    } entries[] = {
        {"in", type_file, given, file_usage},
        {"out", type_file, optional | given, file_usage + "\x1f"},
        {"size", type_integer, optional | given, "bytes"},
        {"-v", type_switch, optional | given, ""},
    };
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(t.entries[k].name, entries[k].name);
        EXPECT_EQ(t.entries[k].type, entries[k].type);
        EXPECT_EQ(t.entries[k].flags, entries[k].flags);
        EXPECT_EQ(usage_of(t.entries[k]), entries[k].usage);
    }
}

TEST(Declaration, RawBytesStartAtTheNextWholeByte) {
    // Hand-written: function 6 (8 6), 5, no positional entry (5), R 1, N 1, then "ab", T 2,
    // U 0 and the end record. With the first positional index 8 (8 8) the name's length ends
    // in a high nibble: the bytes start at the next whole byte, and the low nibble left free
    // before them holds T.
    struct raw_case {
        const char* name;
        std::vector<uint8_t> stream;
        int32_t first_positional;
        // Offset of the byte behind the end record. In both streams the closing nibble 4 lies in
        // byte 6, once in its high and once in its low half, so the application resumes at 7
        // either way.
        size_t resume;
    } cases[] = {
        {"no nibble left free", {0x86, 0x55, 0x11, 'a', 'b', 0x20, 0x40}, no_positional, 7},
        {"one nibble left free", {0x86, 0x58, 0x81, 0x12, 'a', 'b', 0x04}, 8, 7},
    };
    // In the second stream the nibbles are 8 6, 5, 8 8, 1, 1, and the last of these is the high
    // half of 0x12. The name is therefore taken from the byte after it, and the 2 left in the low
    // half is read next as the type. N is one less than the name's length, so 1 stands for two
    // bytes.
    for (const raw_case& c : cases) {
        SCOPED_TRACE(c.name);
        app_args args({"conv"});
        args.install();
        service_frame f;
        call_result r = test_support::call_service(f, c.stream);
        EXPECT_EQ(r.status, -1) << r.out;
        EXPECT_EQ(opt_table.option_count, 1);
        EXPECT_STREQ(opt_table.entries[0].name, "ab");
        EXPECT_EQ(opt_table.entries[0].type, type_switch);
        EXPECT_EQ(opt_table.entries[0].flags, optional);
        EXPECT_EQ(opt_table.first_positional, c.first_positional);
        EXPECT_EQ(f.frame[8], app_address(f.stream) + c.resume);
    }
}

TEST(Declaration, ShorthandsAndInlineFields) {
    app_args args({"conv"});
    args.install();
    service_frame f;
    param_stream s;
    s.num(6).nibble(5).nibble(5);
    // Each of these records declares a file option by itself. With k = r - 8, k below 4 names it
    // in and the rest out, and the low two bits of k are the flags: 1 for optional, 2 for
    // repeatable. Record 13 has k = 5, an optional out.
    for (uint32_t r = 8; r <= 15; ++r) s.num(r);
    // A name with a NUL inside ends there; a one-character name; any type byte.
    s.option(3, std::string("a\0bc", 4), 0x1FE, "text").option(1, "x", 77).num(4);
    // The required ones are missing: the usage line lists them all.
    call_result r = call(f, s);
    // Records 8, 10, 12 and 14 are required, and the command line holds just the program name. A
    // repeatable option is printed twice, the second time in brackets with dots behind it.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "usage>conv in:input-file [in:input-file] in:input-file [in:input-file]... "
              "[in:input-file] [in:input-file]... out:output-file [out:output-file] "
              "out:output-file [out:output-file]... [out:output-file] [out:output-file]... "
              "[a:text] [a:text]... [x:]\n");
    const option_table& t = opt_table;
    ASSERT_EQ(t.option_count, 10);
    EXPECT_EQ(t.first_positional, no_positional);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(t.entries[k].name, k < 4 ? "in" : "out");
        EXPECT_EQ(t.entries[k].type, type_file);
        EXPECT_EQ(t.entries[k].flags, k & 3);
        EXPECT_EQ(usage_of(t.entries[k]), file_usage);
    }
    EXPECT_STREQ(t.entries[8].name, "a");
    EXPECT_EQ(t.entries[8].type, 0xFE);
    EXPECT_EQ(t.entries[8].flags, optional | repeatable);
    EXPECT_EQ(usage_of(t.entries[8]), "text");
    EXPECT_STREQ(t.entries[9].name, "x");
    EXPECT_EQ(t.entries[9].type, 77);
}

// The records after "6 5 5" (no positional entry), then the end record.
using records_fn = std::function<void(param_stream&)>;

// Puts the given records between the fixed opening and the end record and makes the call. A
// refused record stops the call before the end record matters.
call_result declare(service_frame& f, const records_fn& records) {
    param_stream s;
    s.num(6).nibble(5).nibble(5);
    records(s);
    s.num(4);
    return call(f, s);
}

TEST(Declaration, LengthLimits) {
    // The longest name and the longest usage text that are accepted; the cases add to them or
    // shorten them by one.
    const std::string name31(31, 'n'), usage63(63, 'u');
    struct limit_case {
        const char* name;
        records_fn records;
        std::string out;
    } cases[] = {
        {"31-character name", [&](param_stream& s) { s.option(1, name31, 2); }, ""},
        {"32-character name", [&](param_stream& s) { s.option(1, name31 + "n", 2); },
         "func6: name of option 0 is longer than 31 characters\n"},
        {"a NUL inside keeps a long name short",
         [&](param_stream& s) { s.option(1, "ab" + std::string(1, 0) + name31, 2); }, ""},
        {"63-byte usage text", [&](param_stream& s) { s.option(1, "x", 2, usage63); }, ""},
        {"64-byte usage text",
         [&](param_stream& s) { s.option(1, "x", 2).option(1, "y", 2, usage63 + "u"); },
         "func6: usage text of option 1 is longer than 63 bytes\n"},
        {"line break after 62 bytes",
         [&](param_stream& s) { s.option(1, "x", 2, usage63.substr(1)).num(7); }, ""},
        {"line break after 63 bytes", [&](param_stream& s) { s.option(1, "x", 2, usage63).num(7); },
         "func6: usage text of option 0 has no room for a line break\n"},
        {"second line break after 62 bytes",
         [&](param_stream& s) { s.option(1, "x", 2, usage63.substr(1)).num(7).num(7); },
         "func6: usage text of option 0 has no room for a line break\n"},
    };
    // The options here carry flag 1, optional, so a missing argument cannot cause the status 1
    // that marks a refused length. A line break takes one byte of the usage text: 62 bytes and one
    // break make 63 and fit, and a second break does not. The length of a name is judged after it
    // is cut at a NUL, so the 34-byte name counts as two characters.
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        app_args args({"conv"});
        args.install();
        service_frame f;
        call_result r = declare(f, c.records);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.out.empty() ? -1 : 1);
    }
    // What fits is stored whole.
    app_args args({"conv"});
    args.install();
    service_frame f;
    declare(f, [&](param_stream& s) { s.option(1, name31, 2, usage63.substr(1)).num(7); });
    // The 62 bytes and the break fill the usage text to its limit of 63 without a loss.
    EXPECT_EQ(opt_table.entries[0].name, name31);
    EXPECT_EQ(usage_of(opt_table.entries[0]), usage63.substr(1) + "\x1f");
}

// In the messages with error 4, i is the record number divided by 4 and j the number of options
// declared so far. Record 16 behind one shorthand gives i=4 j=1.
TEST(Declaration, Refusals) {
    struct refusal {
        const char* name;
        records_fn records;
        std::string out;
    } cases[] = {
        {"record 5", [](param_stream& s) { s.num(5); }, "func6: internal error (6)\n"},
        {"record 6", [](param_stream& s) { s.num(6); }, "func6: internal error (5)\n"},
        {"line break first", [](param_stream& s) { s.num(7); }, "func6: internal error (3)\n"},
        {"record 16", [](param_stream& s) { s.num(8).num(16); },
         "func6: internal error (4)\ni=4 j=1\n"},
        {"record 64 from a shorthand code",
         [](param_stream& s) {
             // The nibbles B C are the short code of 60. Read as a parameter they are a shorthand
             // for 64, and 64 / 4 gives the i=16 of the message.
             s.nibbles({11, 12});
         },
         "func6: internal error (4)\ni=16 j=0\n"},
        {"negative record from a register", [](param_stream& s) { s.nibble(6).reg(0); },
         "func6: internal error (4)\ni=-4 j=0\n"},
        {"nibble 5 after a shorthand", [](param_stream& s) { s.num(8).nibble(5); },
         "func6: internal error (7)\n"},
        {"nibble 5 after an inline option", [](param_stream& s) { s.option(0, "x", 3).nibble(5); },
         "func6: internal error (7)\n"},
        {"a 65th option",
         [](param_stream& s) {
             // Record 9 is an optional input file, so the options themselves raise no complaint;
             // the 65th finds the table full.
             for (int k = 0; k < 65; ++k) s.num(9);
         },
         "func6: internal error (2)\n"},
        {"a line break after the 64th option",
         [](param_stream& s) {
             // A line break adds no option, yet it is refused once 64 are declared. The next test
             // shows that the end record is still accepted there.
             for (int k = 0; k < 64; ++k) s.num(9);
             s.num(7);
         },
         "func6: internal error (2)\n"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        app_args args({"conv"});
        args.install();
        service_frame f;
        // As a signed number this is -16, which the register case reports as i=-4; the other cases
        // do not use it.
        f.reg(0) = 0xFFFFFFF0u;
        call_result r = declare(f, c.records);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(Declaration, SixtyFourOptionsAndTheEndRecordAlone) {
    app_args args({"conv"});
    args.install();
    service_frame f;
    call_result r = declare(f, [](param_stream& s) {
        for (int k = 0; k < 64; ++k) s.num(9);
    });
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_EQ(opt_table.option_count, 64);

    // Installing again discards the 64 options and the matched state. Without it the next
    // declaration would count as a late one and print the usage line.
    args.install();
    r = declare(f, [](param_stream&) {});
    EXPECT_EQ(r.status, -1);
    // A declaration without options replaces the legacy set with an empty table rather than
    // leaving it in place.
    EXPECT_EQ(opt_table.option_count, 0);
    EXPECT_EQ(opt_table.first_positional, no_positional);
    // Only the program name was typed, so the marks end at index 1.
    EXPECT_EQ(opt_table.marks[1], mark_end);
}

TEST(Declaration, NegativeFirstPositionalIndexIsRefused) {
    app_args args({"conv"});
    args.install();
    service_frame f;
    f.reg(0) = 0xFFFFFFFFu;
    param_stream s;
    // The first positional index comes from register 0 here, where the earlier tests write it into
    // the stream or pass nibble 5.
    s.num(6).nibble(5).nibble(6).reg(0).num(9).num(4);
    call_result r = call(f, s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "func6: first positional index -1 is negative\n");
}

TEST(Declaration, AfterMatchingOnlyTheUsageLineIsPrinted) {
    // A second declaration reads nothing behind its nibble 5 and resumes the application at
    // the next byte.
    app_args args({"conv", "src.txt"});
    args.install();
    service_frame f;
    // This call does the matching, so the next one is late. An assertion is used because the rest
    // means nothing if it fails.
    ASSERT_EQ(call(f, conv_declaration()).status, -1);
    call_result r = call(f, conv_declaration());
    EXPECT_EQ(r.status, -1);
    // The table from the first call is what gets printed. The line break stored with out puts the
    // following options on a second, indented line.
    EXPECT_EQ(r.out,
              "usage>conv [in:]input-file [[out:]output-file]\n         [[size:]bytes] [-v]\n");
    EXPECT_EQ(f.frame[8], app_address(f.stream) + 2);  // 8 6 5

    // After a query has matched the legacy set.
    args.install();
    // A query also triggers matching. As no declaration came first, it matches the legacy set and
    // puts that set's two entries as the count into register 0.
    param_stream count;
    count.num(6).num(62).num(1).reg(0);
    ASSERT_EQ(call(f, count).status, -1);
    EXPECT_EQ(f.reg(0), 2u);
    r = call(f, conv_declaration());
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "usage>conv   - legacy-mode -\n");
    // The late declaration has not replaced the legacy entries.
    EXPECT_EQ(opt_table.option_count, 2);
}

}  // namespace
