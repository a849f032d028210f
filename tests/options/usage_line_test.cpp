// The usage line: brackets for optional and positional name parts, repetition, switches, the
// control bytes of usage texts, line breaks and the refusal of other bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/option_fixture.h"

using namespace option_test;

namespace {

// Byte 1 prints the entry's own name and byte 2 the word "file", so this one text gives
// "input-file" for the entry "in" and "output-file" for "out".
const std::string file_text = "\x01put-\x02";

// Returns what print_usage_line writes for the given table. The program path has a directory part,
// so that each expected line also checks that only "conv" is shown.
std::string usage_line(const std::vector<table_entry>& table, int32_t first_positional) {
    app_args args({"dir/conv"});
    args.install();
    // With an empty table the line comes from the set in place after args.install(), and
    // first_positional is not used.
    if (!table.empty()) set_table(table, first_positional);
    call_result r = capture(print_usage_line);
    // A line printed to its end gives -1, while a refused byte gives 1.
    EXPECT_EQ(r.status, -1);
    return r.out;
}

TEST(UsageLine, Lines) {
    struct usage_case {
        const char* name;
        std::vector<table_entry> table;
        // Index of the first entry whose name may be left out: with 1, "a:" stays bare and "b"
        // becomes "[b:]". An optional entry adds its own outer bracket, as in "[[c:]]".
        int32_t first_positional;
        // Byte 0x1f adds nothing where it stands: the break follows the closing bracket and any
        // repetition, as a newline and eight spaces. The next entry's leading space makes nine, so
        // a break after the last entry leaves eight.
        std::string out;
    } cases[] = {
        {"the worked example",
         {{"in", type_file, 0, file_text},
          {"out", type_file, optional, file_text + "\x1f"},
          {"size", type_integer, optional, "bytes"},
          {"-v", type_switch, optional}},
         0,
         "usage>conv [in:]input-file [[out:]output-file]\n         [[size:]bytes] [-v]\n"},
        {"a repeatable first entry ends the positional brackets",
         {{"in", type_file, repeatable, file_text},
          {"out", type_file, optional, file_text + "\x1f"},
          {"size", type_integer, optional, "bytes"},
          {"-v", type_switch, optional}},
         0,
         "usage>conv [in:]input-file [[in:]input-file]... [out:output-file]\n"
         "         [size:bytes] [-v]\n"},
        {"legacy set", {}, 1, "usage>conv   - legacy-mode -\n"},
        {"no positional entry",
         {{"a", type_string, 0, "text"}, {"b", type_integer, optional}},
         no_positional,
         "usage>conv a:text [b:]\n"},
        {"positional from the second entry",
         {{"a", type_string, 0}, {"b", type_integer, 0}, {"c", type_integer, optional}},
         1,
         "usage>conv a: [b:] [[c:]]\n"},
        {"switches show neither a colon nor a positional bracket",
         {{"-x", type_switch, 0, " on"}, {"-y", type_switch, optional | repeatable}},
         0,
         "usage>conv -x on [-y] [-y]...\n"},
        {"a line break in the middle comes after the repetition",
         {{"a", type_string, repeatable, "one\x1ftwo"}, {"b", type_string, 0}},
         no_positional,
         "usage>conv a:onetwo [a:onetwo]...\n         b:\n"},
        {"the name and the word file anywhere in the text",
         {{"n", 7, optional, "\x02=\x01\x01 ~\x7f"}},
         no_positional,
         "usage>conv [n:file=nn ~\x7f]\n"},
        {"a line break after the last option",
         {{"a", type_switch, 0, "\x1f"}},
         no_positional,
         "usage>conv a\n        \n"},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usage_line(c.table, c.first_positional), c.out);
    }
}

TEST(UsageLine, RefusedBytes) {
    struct refused_case {
        uint8_t byte;
        // The byte goes through a signed char and is widened before it is printed in hex, so 128
        // shows as ffffff80, while 3 is padded to two digits.
        const char* shown;
    } cases[] = {{3, "03"}, {30, "1e"}, {128, "ffffff80"}, {233, "ffffffe9"}, {255, "ffffffff"}};
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.byte);
        app_args args({"conv"});
        args.install();
        // The refused byte comes last, after "ok", to show that text before it is already written.
        // The switch ahead of "x" does not end the positional brackets.
        set_table({{"a", type_switch, 0}, {"x", type_string, 0, std::string("ok") + char(c.byte)}},
                  0);
        call_result r = capture(print_usage_line);
        EXPECT_EQ(r.status, 1);
        // The message follows "ok" directly, with no line break between.
        EXPECT_EQ(r.out, "usage>conv a [x:]okfunc06_putusage_sub: error\nc=0x" +
                             std::string(c.shown) + "\n");
    }
}

}  // namespace
