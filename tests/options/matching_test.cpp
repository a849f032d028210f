// Argument matching: claims by name, host options, the command-line text with its colons and
// quotes, assignment by position, "-usage", the required options and the table's capacity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/option_fixture.h"

using namespace option_test;

namespace {

// The table of the example: in (file, required), out (file, optional), size (integer,
// optional), -v (switch, optional); positional from entry 0.
const std::vector<table_entry> conv_table = {
    {"in", type_file, 0, "\x01put-\x02"},
    {"out", type_file, optional, "\x01put-\x02\x1f"},
    {"size", type_integer, optional, "bytes"},
    {"-v", type_switch, optional},
};

// One run of the matching with the state it must leave behind. The rows cover runs that return
// normally; those that end the process are tested in UsageAndRequiredOptions and Capacity.
struct match_case {
    const char* name;
    std::vector<table_entry> table;
    // Index of the entry that takes the first argument given without a name, or no_positional.
    // Together with an empty table, 1 means that the legacy set stays in place.
    int32_t first_positional;
    std::vector<std::string> args;  // after the application's name "conv"
    // A mark holds the index of the claiming entry, plus 128 when the argument is also in the
    // command-line text. In the worked example src.txt gets 128 (entry 0, in the text) and size:4k
    // gets 2 (entry 2, not in it). Unassigned arguments show 126, or 254 in the text; host options
    // show 125; 255 ends the list.
    std::vector<uint8_t> marks;     // marks 1 to the end mark
    std::string text;               // cmdlin_text
    uint32_t flags = 0;             // host_flags afterwards
};

// argc counts the application's name, whose mark at index 0 is skipped. The result therefore has
// argc elements: one for each argument and the end mark.
std::vector<uint8_t> marks_of(size_t argc) {
    return std::vector<uint8_t>(opt_table.marks + 1, opt_table.marks + argc + 1);
}

// args must outlive the checks that follow, because app_argv points into it.
call_result run_matching(const std::vector<table_entry>& table, int32_t first_positional,
                         app_args& args) {
    args.install();
    // This must follow install(), which creates the legacy set and would overwrite the test's
    // table. An empty table is still set when first_positional is not 1; that is how a row gets a
    // table with no entries at all.
    if (!table.empty() || first_positional != 1) set_table(table, first_positional);
    return capture(match_arguments);
}

std::vector<std::string> with_name(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"conv"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

TEST(Matching, MarksAndText) {
    const std::vector<table_entry> legacy = {};  // keep the legacy set
    const std::vector<table_entry> switches = {{"-v", type_switch, optional},
                                               {"out", type_string, optional},
                                               {"o", type_string, optional}};
    // An argument with a single colon is tried as name and value, and stays out of the text even
    // if no entry claims it, as "x:y" does with mark 126. A doubled colon makes it a plain
    // argument whose text keeps one colon, so "a::b" appears as a:b and can be assigned by
    // position.
    const match_case cases[] = {
        {"the worked example",
         conv_table,
         0,
         {"src.txt", "size:4k", "-v", "out:dst.txt"},
         {128, 2, 131, 1, 255},
         "conv src.txt -v"},
        {"named in, positional out",
         conv_table,
         0,
         {"dst.txt", "in:src.txt"},
         {129, 0, 255},
         "conv dst.txt"},
        {"spaces, doubled colons, an unknown name",
         conv_table,
         0,
         {"my file.txt", "a::b", "x:y"},
         {128, 129, 126, 255},
         "conv \"my file.txt\" a:b"},
        {"no arguments", switches, no_positional, {}, {255}, "conv"},
        {"space and doubled colon",
         switches,
         no_positional,
         {"a b::c"},
         {254, 255},
         "conv \"a b:c\""},
        {"two colons, one colon, three colons",
         switches,
         no_positional,
         {"::", ":", "a:::b"},
         {254, 126, 126, 255},
         "conv :"},
        {"a switch by its bare name and with a value",
         switches,
         no_positional,
         {"-v", "-v:x"},
         {128, 0, 255},
         "conv -v"},
        {"names are matched whole",
         switches,
         no_positional,
         {"out:x", "ou:x", "out", "o:y"},
         {1, 126, 254, 2, 255},
         "conv out"},
        {"a name with two colons stays in the text",
         switches,
         no_positional,
         {"out::x"},
         {129, 255},
         "conv out:x"},
        {"quotes after the first space only",
         switches,
         no_positional,
         {"a b c", " x"},
         {254, 254, 255},
         "conv \"a b c\" \" x\""},
        {"the empty argument is ignored",
         switches,
         no_positional,
         {"", "z"},
         {126, 254, 255},
         "conv z"},
        {"a switch with an empty name claims the empty argument",
         {{"", type_switch, optional}},
         no_positional,
         {"", ":q", "w"},
         {0, 0, 254, 255},
         "conv w"},
        {"a repeatable entry takes every positional argument",
         {{"a", type_string, optional | repeatable}, {"b", type_string, optional}},
         0,
         {"1", "2", "b:3", "4"},
         {128, 128, 1, 128, 255},
         "conv 1 2 4"},
        {"surplus positional arguments stay unassigned",
         {{"a", type_string, optional}, {"b", type_string, optional}},
         0,
         {"1", "a:2", "3", "4"},
         {129, 0, 254, 254, 255},
         "conv 1 3 4"},
        {"positional from the second entry",
         {{"a", type_string, optional}, {"b", type_string, optional}},
         1,
         {"1", "2"},
         {129, 254, 255},
         "conv 1 2"},
        {"a first positional index beyond the table",
         {{"a", type_string, optional}},
         5,
         {"1"},
         {254, 255},
         "conv 1"},
        {"legacy set",
         legacy,
         1,
         {"a", ":x", "-efv01-noadc", "b", "-efv01-lc", "c:d"},
         {129, 0, 125, 129, 125, 126, 255},
         "conv a b",
         noadc_flag},
        {"host options need an entry to test them",
         {},
         no_positional,
         {"-efv01-noadc", "-efv01-lc"},
         {254, 254, 255},
         "conv -efv01-noadc -efv01-lc"},
        {"entry 0 can claim a host option as a switch",
         {{"-efv01-noadc", type_switch, optional}, {"x", type_switch, optional}},
         no_positional,
         {"-efv01-noadc"},
         {128, 255},
         "conv -efv01-noadc"},
        {"a host option wins over later entries",
         {{"x", type_switch, optional}, {"-efv01-noadc", type_switch, optional}},
         no_positional,
         {"-efv01-noadc"},
         {125, 255},
         "conv",
         noadc_flag},
    };
    for (const match_case& c : cases) {
        SCOPED_TRACE(c.name);
        app_args args(with_name(c.args));
        call_result r = run_matching(c.table, c.first_positional, args);
        // A status of -1 means that match_arguments returned; a run that ends the process reports
        // its exit status, 0 or 1.
        EXPECT_EQ(r.status, -1) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(marks_of(c.args.size() + 1), c.marks);
        EXPECT_STREQ(opt_table.cmdlin_text, c.text.c_str());
        EXPECT_EQ(host_flags, c.flags);
    }
}

// The flag is set for both ways of claiming. "in:src.txt" takes entry 0 by name, so dst.txt goes
// by position to entry 1, and "-v:1" marks entry 3. Nothing names size, so entry 2 stays without
// it.
TEST(Matching, GivenFlags) {
    app_args args(with_name({"dst.txt", "in:src.txt", "-v:1"}));
    run_matching(conv_table, 0, args);
    // The mask is needed because given shares the flags byte with optional and the other flags
    // from the table.
    EXPECT_EQ(opt_table.entries[0].flags & given, given);
    EXPECT_EQ(opt_table.entries[1].flags & given, given);
    EXPECT_EQ(opt_table.entries[2].flags & given, 0);
    EXPECT_EQ(opt_table.entries[3].flags & given, given);
}

TEST(Matching, UsageAndRequiredOptions) {
    // The inner brackets show that a name may be left out, as these entries can go by position;
    // the outer ones show that the whole option is optional. So in, which is required, has only
    // the inner pair, and the switch only the outer.
    const std::string usage =
        "usage>conv [in:]input-file [[out:]output-file]\n         [[size:]bytes] [-v]\n";
    struct end_case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {"a required option is missing", {"size:4k"}, 1, usage},
        {"-usage ends with status 0 even when a required option is missing", {"-usage"}, 0, usage},
        {"-usage with everything given", {"a", "-usage"}, 0, usage},
        {"all required options given", {"in:x"}, -1, ""},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        app_args args(with_name(c.args));
        call_result r = run_matching(conv_table, 0, args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
    // "-usage" is in the text like a plain argument and goes by position.
    app_args args(with_name({"in:x", "-usage"}));
    // The result is dropped because this run ends through "-usage". The marks, the text and
    // host_flags are already filled in by then, and they are what is checked.
    run_matching(conv_table, 0, args);
    // "in:x" claims entry 0 by name, so "-usage" is the first plain argument left and lands on
    // out: 128 + 1 is 129.
    EXPECT_EQ(marks_of(3), (std::vector<uint8_t>{0, 129, 255}));
    EXPECT_STREQ(opt_table.cmdlin_text, "conv -usage");
    EXPECT_EQ(host_flags, usage_flag);

    // Types 254 and 255 are never required; types 4 to 253 are.
    for (uint8_t type : {4, 253, 254, 255}) {
        SCOPED_TRACE(type);
        app_args none(with_name({}));
        // With no arguments and nothing positional, the only thing that can end this run is the
        // check for required options.
        call_result r = run_matching({{"t", type, 0}}, no_positional, none);
        EXPECT_EQ(r.status, type <= 253 ? 1 : -1);
    }
}

TEST(Matching, Capacity) {
    // 254 application arguments fit; 255 are refused.
    for (int n : {254, 255}) {
        SCOPED_TRACE(n);
        // n leaves out the application's name, so 254 arguments make an app_argc of 255. Their
        // marks fill indexes 1 to 254 and the end mark takes 255.
        app_args args(with_name(std::vector<std::string>(n, "a")));
        call_result r = run_matching({}, 1, args);
        if (n == 254) {
            EXPECT_EQ(r.status, -1);
            // The legacy set is in use with positional assignment from entry 1, and that entry
            // takes all the plain arguments, so even the last one is marked with it.
            EXPECT_EQ(opt_table.marks[254], in_text | 1);
            EXPECT_EQ(opt_table.marks[255], mark_end);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "Too many arguments (255 max:254)\n");
        }
    }
    // "p", a space and the argument: 65535 characters fit, 65536 do not. An argument that
    // stays out of the text does not count.
    struct text_case {
        // Each argument in the text costs its length and one space. With "p" in front, 30000 and
        // 35532 characters give 1 + 1 + 30000 + 1 + 35532 = 65535, which still fits. The long
        // arguments with a single colon match no name and cost nothing.
        std::vector<std::string> args;
        bool fits;
    } cases[] = {
        {{std::string(65533, 'x')}, true},
        {{std::string(65534, 'x')}, false},
        {{std::string(30000, 'x'), std::string(35532, 'y')}, true},
        {{std::string(30000, 'x'), std::string(35533, 'y')}, false},
        {{"k:" + std::string(100000, 'x'), std::string(65533, 'y')}, true},
        {{std::string(200000, 'x') + ":"}, true},
    };
    for (const text_case& c : cases) {
        // The one-letter name is part of the sums above; "conv" from with_name() would add three
        // characters and shift both limits.
        std::vector<std::string> all = {"p"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        app_args args(all);
        // Called directly and not through run_matching, since last_char has to be set between the
        // reset in install() and the matching.
        args.install();
        last_char = 'z';  // the message starts on a line of its own
        call_result r = capture(match_arguments);
        if (c.fits) {
            EXPECT_EQ(r.status, -1);
            size_t length = std::strlen(opt_table.cmdlin_text);
            EXPECT_LE(length, 65535u);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "\nToo long Command line text (max:65535)\n");
        }
    }
    // The loop checks only an upper bound on the length, so the longest text that fits is compared
    // here in full, to show that nothing is cut off.
    app_args args({"p", std::string(65533, 'x')});
    run_matching({}, 1, args);
    EXPECT_EQ(std::string(opt_table.cmdlin_text), "p " + std::string(65533, 'x'));
}

}  // namespace
