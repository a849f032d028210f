// Option queries and the command-line copy: every selector and type, presence flags,
// occurrences, the copy modes and their limits, the refusals, and the first query running the
// matching.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/file_slots.h"
#include "options/expression.h"
#include "options/option_fixture.h"
#include "support/run_process.h"

using namespace option_test;
using test_support::service_frame;
using test_support::temp_dir;

namespace {

constexpr uint32_t group = 0xffffff;

// A query: function 6, then the selector or option index and what follows. A lone nibble 5
// there would select the declaration, so index 5 is written with two nibbles.
param_stream query(uint32_t selector) {
    param_stream s;
    s.num(6);
    if (selector == 5) return s.nibbles({8, 5}), s;
    s.num(selector);
    return s;
}
// The command-line copy: the service group, sub-function 1, opt 0 and the copy mode.
param_stream getcmdlin(uint32_t mode) {
    param_stream s;
    s.num(group).num(1).num(0).num(mode);
    return s;
}
// An address parameter given as a value.
param_stream& address(param_stream& s, uint32_t a) {
    return s.nibble(4).num(a);
}

std::string buffer_text(service_frame& f, size_t n) {
    return std::string(reinterpret_cast<const char*>(f.data), n);
}

struct conv_app {
    temp_dir dir;
    std::string src = dir.file("src.txt");
    std::string dst = dir.file("dst.txt");
    app_args args;
    service_frame f;

    explicit conv_app(std::vector<std::string> extra = {"size:4k", "-v"}) : args({"conv"}) {
        dir.write("src.txt", std::string("content"));
        std::vector<std::string> all = {"conv", src};
        all.insert(all.end(), extra.begin(), extra.end());
        all.push_back("out:" + dst);
        args = app_args(all);
        args.install();
        call_result r = call(f, conv_declaration());
        EXPECT_EQ(r.status, -1) << r.out;
    }
};

TEST(Query, WorkedExample) {
    conv_app app;
    service_frame& f = app.f;

    // Option 0, the required input file: mode 0, slot 4; no presence register.
    param_stream s = query(0);
    s.num(0).num(4);
    call_result r = call(f, s);
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_EQ(f.frame[8], app_address(f.stream) + s.w.bytes.size());
    slot_close(4);

    // Option 1, the optional output file: presence into ECX, mode 3, slot 5.
    f.reg(1) = 7;
    s = query(1);
    s.reg(1).num(3).num(5);
    r = call(f, s);
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_EQ(f.reg(1), 1u);
    slot_close(5);
    EXPECT_TRUE(std::filesystem::exists(app.dst));

    // Option 2, the integer: presence into ECX, value into EDX.
    f.reg(1) = 7;
    s = query(2);
    s.reg(1).reg(2);
    call(f, s);
    EXPECT_EQ(f.reg(1), 1u);
    EXPECT_EQ(f.reg(2), 4096u);

    // Option 3, the switch: presence only.
    f.reg(1) = 7;
    s = query(3);
    s.reg(1);
    call(f, s);
    EXPECT_EQ(f.reg(1), 1u);

    // Count, whole argument and value of option 1.
    s = query(62);
    s.num(1).reg(3);
    call(f, s);
    EXPECT_EQ(f.reg(3), 1u);
    last_char = 0;
    s = query(60);
    s.num(1);
    EXPECT_EQ(call(f, s).out, "out:" + app.dst);
    EXPECT_EQ(last_char, 1);
    s = query(61);
    s.num(1);
    EXPECT_EQ(call(f, s).out, app.dst);

    // The whole command line, copy mode 3, size 100.
    std::memset(f.data, 0x55, 200);
    s = getcmdlin(3);
    s.num(100);
    address(s, f.data_address());
    r = call(f, s);
    EXPECT_EQ(r.status, -1) << r.out;
    std::string want = "conv " + app.src + " -v";
    EXPECT_EQ(buffer_text(f, want.size() + 2), want + std::string(1, 0) + "\x55");
}

TEST(Query, AbsentOptionalValues) {
    // Without size:4k and -v: presence 0 and the value register untouched.
    conv_app app(std::vector<std::string>{});
    service_frame& f = app.f;
    f.reg(1) = 7;
    f.reg(2) = 0x1234;
    param_stream s = query(2);
    s.reg(1).reg(2);
    call(f, s);
    EXPECT_EQ(f.reg(1), 0u);
    EXPECT_EQ(f.reg(2), 0x1234u);
    EXPECT_EQ(f.frame[8], app_address(f.stream) + s.w.bytes.size());
    // Printing an absent argument prints nothing and leaves last_char alone.
    last_char = 10;
    s = query(60);
    s.num(3);
    EXPECT_EQ(call(f, s).out, "");
    EXPECT_EQ(last_char, 10);
}

// A table set up directly, matched against the arguments on the first query.
struct table_app {
    app_args args;
    service_frame f;
    table_app(const std::vector<table_entry>& table, int32_t first_positional,
              std::vector<std::string> argv)
        : args(std::move(argv)) {
        args.install();
        set_table(table, first_positional);
        opt_table.matched = 0;
    }
};

const std::vector<table_entry> string_table = {
    {"s", type_string, optional}, {"r", type_string, optional | repeatable},
    {"n", type_integer, 0},       {"f", type_file, optional},
    {"t", 9, optional},           {"u", 200, 0},
};

TEST(Query, PrintingAnyTextSetsLastChar) {
    // The empty value is a text of length 0: nothing visible, and last_char becomes 1 as for
    // every other text. Only an argument that is not there leaves last_char alone.
    const std::vector<table_entry> empty_switch = {{"", type_switch, optional}};
    struct print_case {
        const char* name;
        const std::vector<table_entry>& table;
        std::vector<std::string> args;
        uint32_t selector;
        std::string out;
        uint8_t last_char;  // afterwards; it is 10 before
    } cases[] = {
        {"a value", string_table, {"s:abc"}, 61, "abc", 1},
        {"an empty value", string_table, {"s:"}, 61, "", 1},
        {"the whole argument of an empty value", string_table, {"s:"}, 60, "s:", 1},
        {"a switch with an empty name", empty_switch, {""}, 60, "", 1},
        {"an absent value", string_table, {}, 61, "", 10},
    };
    for (const print_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"prog", "n:1", "u:1"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        table_app app(c.table, no_positional, argv);
        last_char = 10;
        call_result r = call(app.f, query(c.selector).num(0));
        EXPECT_EQ(r.status, -1) << r.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(last_char, c.last_char);
    }
}

TEST(Query, StringCopies) {
    struct copy_case {
        const char* name;
        std::vector<std::string> args;
        uint32_t option;
        int32_t occurrence;  // for the repeatable option
        uint32_t mode;
        uint32_t size;
        int presence;
        std::string text;  // what the buffer receives, "" with presence 0
    } cases[] = {
        {"value behind the name", {"s:abc"}, 0, 0, 3, 100, 1, "abc"},
        {"two colons keep the whole argument", {"s::abc"}, 0, 0, 3, 100, 1, "s::abc"},
        {"an empty value", {"s:"}, 0, 0, 3, 100, 1, ""},
        {"absent", {}, 0, 0, 3, 100, 0, ""},
        {"occurrence 0", {"r:1", "x:y", "r:2", "s:q", "r:3"}, 1, 0, 3, 100, 1, "1"},
        {"occurrence 1", {"r:1", "x:y", "r:2", "s:q", "r:3"}, 1, 1, 3, 100, 1, "2"},
        {"occurrence 2", {"r:1", "x:y", "r:2", "s:q", "r:3"}, 1, 2, 3, 100, 1, "3"},
        {"occurrence 3 is absent", {"r:1", "x:y", "r:2", "s:q", "r:3"}, 1, 3, 3, 100, 0, ""},
        {"a negative occurrence is the first", {"r:1", "r:2"}, 1, -5, 3, 100, 1, "1"},
        {"one shorter than the size fits", {"s:abcd"}, 0, 0, 3, 5, 1, "abcd"},
        {"copy mode 2 fits the same way", {"s:abcd"}, 0, 0, 2, 5, 1, "abcd"},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"prog", "n:1", "u:1"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        table_app app(string_table, no_positional, argv);
        service_frame& f = app.f;
        f.reg(0) = static_cast<uint32_t>(c.occurrence);
        f.reg(1) = 7;
        f.reg(3) = 0x99;
        std::memset(f.data, 0x55, 200);
        param_stream s = query(c.option);
        if (c.option == 1) s.reg(0);  // the occurrence, from EAX
        s.reg(1).num(c.mode).num(c.size);
        if (c.mode == 2) s.reg(3);
        address(s, f.data_address());
        call_result r = call(f, s);
        EXPECT_EQ(r.status, -1) << r.out;
        EXPECT_EQ(f.frame[8], app_address(f.stream) + s.w.bytes.size());
        EXPECT_EQ(f.reg(1), static_cast<uint32_t>(c.presence));
        if (c.presence == 0) {
            EXPECT_EQ(f.data[0], 0x55);
            EXPECT_EQ(f.reg(3), 0x99u);
        } else if (c.mode == 3) {
            EXPECT_EQ(buffer_text(f, c.text.size() + 2), c.text + std::string(1, 0) + "\x55");
        } else {
            EXPECT_EQ(buffer_text(f, c.text.size() + 1), c.text + "\x55");
            EXPECT_EQ(f.reg(3), c.text.size());
        }
    }
}

TEST(Query, CopyLimitsAndModes) {
    struct limit_case {
        const char* name;
        std::string value;
        uint32_t mode;
        uint32_t size;
        std::string out;
    } cases[] = {
        {"as long as the size", "abcd", 3, 4, "\nToo long Command line (\"abcd\" max:4)\n"},
        {"as long as the size in copy mode 2", "abcd", 2, 4,
         "\nToo long Command line (\"abcd\" max:4)\n"},
        {"size 47 shows the text", std::string(47, 'x'), 3, 47,
         "\nToo long Command line (\"" + std::string(47, 'x') + "\" max:47)\n"},
        {"size 48 does not", std::string(48, 'x'), 3, 48, "\nToo long Command line (max:48)\n"},
        {"size 0", "", 3, 0, "\nToo long Command line (\"\" max:0)\n"},
        {"copy mode 4", "abcd", 4, 100, "func6: mode != 2/3\n"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        table_app app(string_table, no_positional, {"prog", "n:1", "u:1", "s:" + c.value});
        service_frame& f = app.f;
        std::memset(f.data, 0x55, 200);
        param_stream s = query(0);
        s.reg(1).num(c.mode).num(c.size);
        if (c.mode == 2) s.reg(3);
        address(s, f.data_address());
        last_char = 'x';
        call_result r = call(f, s);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(f.data[0], 0x55);
    }

    // A negative length register stores the NUL instead of the length.
    table_app app(string_table, no_positional, {"prog", "n:1", "u:1", "s:abc"});
    service_frame& f = app.f;
    std::memset(f.data, 0x55, 200);
    f.reg(0) = static_cast<uint32_t>(-3);
    param_stream s = query(0);
    s.reg(1).num(2).num(10).nibble(6).reg(0);
    address(s, f.data_address());
    EXPECT_EQ(call(f, s).status, -1);
    EXPECT_EQ(buffer_text(f, 5), std::string("abc\0\x55", 5));
    EXPECT_EQ(f.reg(0), static_cast<uint32_t>(-3));

    // A byte register receives the length's low byte.
    f.reg(1) = 0x11223344;
    s = query(0);
    s.reg(5).num(2).num(10).reg(0x7ffffff9);
    address(s, f.data_address());
    EXPECT_EQ(call(f, s).status, -1);
    EXPECT_EQ(f.reg(1), 0x11223303u);

    // A buffer outside the application's memory is refused before anything is written.
    s = query(0);
    s.reg(1).num(3).num(10);
    address(s, 16);
    call_result r = call(f, s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "c_api: address 0x00000010 is outside the application's memory\n");
}

TEST(Query, IntegersSwitchesAndFailures) {
    struct value_case {
        const char* name;
        std::string arg;
        uint32_t value;
    } cases[] = {
        {"an expression", "n:3*(4+1)", 15},
        {"trailing text is ignored", "n:12abc", 12},
        {"not an expression", "n:abc", 0x80000001u},
        {"empty", "n:", 0x80000001u},
        {"two colons: the whole argument", "n::5", 0x80000001u},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.name);
        table_app app(string_table, no_positional, {"prog", c.arg, "u:1"});
        service_frame& f = app.f;
        param_stream s = query(2);  // required: no presence register
        s.reg(2);
        call_result r = call(f, s);
        EXPECT_EQ(r.status, -1) << r.out;
        EXPECT_EQ(f.reg(2), c.value);
    }

    struct failure_case {
        const char* name;
        param_stream stream;
        std::string out;
    } failures[] = {
        {"value of an option beyond the table", query(6), "func6: internal error (8)\n"},
        {"print of an option beyond the table", query(60).num(6), "func6: internal error (9)\n"},
        {"count of an option beyond the table", query(62).num(64).reg(0),
         "func6: internal error (9)\n"},
        {"a type without values", query(4).reg(1), "func6: internal error (0)\n"},
        {"a required type without values", query(5), "func6: internal error (0)\n"},
        {"file option with open mode 1", query(3).reg(1).num(1).num(4),
         "debug: cmdlin_fopen: 1 4 /nonexistent-dir/x.txt\nc_api: junk_fopen: error\n"},
        {"file option with a slot outside the usable ones", query(3).reg(1).num(0).num(3),
         "c_api: junk_fopen: slot over 3\n"},
        {"file option that does not open", query(3).reg(1).num(0).num(4),
         "File read open error: /nonexistent-dir/x.txt\n"},
        {"the usage line", query(63), "usage>prog [s:] [r:] [r:]... n: [f:] [t:] u:\n"},
    };
    for (const failure_case& c : failures) {
        SCOPED_TRACE(c.name);
        table_app app(string_table, no_positional,
                      {"prog", "n:1", "u:1", "f:/nonexistent-dir/x.txt"});
        call_result r = call(app.f, c.stream);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }

    // Without an argument a file option opens nothing, whatever its mode.
    table_app app(string_table, no_positional, {"prog", "n:1", "u:1"});
    app.f.reg(1) = 7;
    call_result r = call(app.f, query(3).reg(1).num(1).num(99));
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(app.f.reg(1), 0u);
}

TEST(Query, SelectorsAreReadWithoutShorthands) {
    // B C is 64 with shorthands and 60 without: the print selector.
    table_app app(string_table, no_positional, {"prog", "n:1", "u:1", "s:text"});
    param_stream s;
    s.num(6).nibbles({11, 12}).num(0);
    call_result r = call(app.f, s);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "s:text");
}

TEST(Query, LegacySet) {
    app_args args({"dir/sub\\app", "a", "-efv01-noadc", "b c", ":x", "d::e"});
    args.install();
    service_frame f;
    // The first query matches the arguments: option 1 counts the program name and the three
    // arguments in the text.
    call(f, query(62).num(1).reg(0));
    EXPECT_EQ(f.reg(0), 4u);
    EXPECT_EQ(host_flags, noadc_flag);
    call(f, query(62).num(0).reg(0));
    EXPECT_EQ(f.reg(0), 1u);

    struct arg_case {
        int32_t occurrence;
        int presence;
        std::string text;
    } cases[] = {{-1, 1, "app"}, {0, 1, "app"},  {1, 1, "a"},
                 {2, 1, "b c"},  {3, 1, "d::e"}, {4, 0, ""}};
    for (const arg_case& c : cases) {
        SCOPED_TRACE(c.occurrence);
        std::memset(f.data, 0x55, 200);
        f.reg(0) = static_cast<uint32_t>(c.occurrence);
        f.reg(1) = 7;
        param_stream s = query(1);
        s.reg(0).reg(1).num(3).num(100);
        address(s, f.data_address());
        EXPECT_EQ(call(f, s).status, -1);
        EXPECT_EQ(f.reg(1), static_cast<uint32_t>(c.presence));
        if (c.presence) {
            EXPECT_EQ(buffer_text(f, c.text.size() + 1), c.text + std::string(1, 0));
        }
        // Printing gives the same text.
        s = query(60);
        s.num(1).reg(0);
        EXPECT_EQ(call(f, s).out, c.text);
    }

    // Option 0, the whole line, with and without copy mode 2; no presence register.
    std::memset(f.data, 0x55, 200);
    param_stream s = query(0);
    s.num(2).num(100).reg(2);
    address(s, f.data_address());
    EXPECT_EQ(call(f, s).status, -1);
    const std::string line = "app a \"b c\" d:e";
    EXPECT_EQ(buffer_text(f, line.size() + 1), line + "\x55");
    EXPECT_EQ(f.reg(2), line.size());
    EXPECT_EQ(call(f, query(61).num(0)).out, line);
}

TEST(Query, UsageOptionEndsBeforeTheAnswer) {
    table_app app({{"a", type_string, 0}}, 0, {"prog", "-usage"});
    app.f.reg(1) = 7;
    call_result r = call(app.f, query(62).num(0).reg(1));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "usage>prog [a:]\n");
    EXPECT_EQ(app.f.reg(1), 7u);
}

TEST(GetCmdLin, CopiesAndRefusals) {
    app_args args({"tool", "x", "y"});
    args.install();
    service_frame f;
    // Copy mode 2 with result index 0 stores the length in EAX and no NUL; a negative index
    // stores the NUL and no length; index 9 is the stack word above the return address.
    struct copy_case {
        const char* name;
        uint32_t index;
        bool nul;
    } cases[] = {{"EAX", 0, false}, {"negative", 0xFFFFFFF0u, true}, {"stack word", 9, false}};
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(f.data, 0x55, 200);
        f.reg(0) = 77;
        f.frame[9] = 77;
        param_stream s = getcmdlin(2);
        s.num(9);
        if (c.index == 0xFFFFFFF0u) {
            s.nibbles({7, 4, 15, 15, 15, 15, 15, 15, 15, 0});
        } else {
            s.num(c.index);
        }
        address(s, f.data_address());
        call_result r = call(f, s);
        EXPECT_EQ(r.status, -1) << r.out;
        EXPECT_EQ(buffer_text(f, 9), c.nul ? std::string("tool x y\0", 9) : "tool x y\x55");
        EXPECT_EQ(f.reg(0), c.index == 0 ? 8u : 77u);
        EXPECT_EQ(f.frame[9], c.index == 9 ? 8u : 77u);
    }

    struct refusal {
        const char* name;
        param_stream stream;
        std::string out;
    } refusals[] = {
        {"copy mode 4", getcmdlin(4), "jv01_getcmdlin: mode!=2_ or 3_\n"},
        {"sub-mode 2", getcmdlin(3).nibble(5).num(2), "jv01_getcmdlin: mode!=3_1"},
        {"too long, small size", getcmdlin(3).num(8).nibble(4).num(0x1000),
         "\nToo long Command line (max:8)\n"},
        // The function code is the count of an inline byte sequence that holds the rest.
        {"opt 1 from a byte sequence",
         param_stream().nibbles({6, 13, 14, 8, 0}).num(group).raw("\x01\x01\x03"),
         "jv01_getcmdlin: opt!=0\n"},
        // opt is the header of a byte sequence: its value is the count, and the reader is in
        // the sequence once opt has been read.
        {"opt that begins a byte sequence",
         param_stream()
             .num(group)
             .num(1)
             .nibbles({6, 13, 14, 8, 0})
             .num(2)
             .raw("\x03\x01")
             .num(100)
             .nibble(4)
             .num(f.data_address()),
         "jv01_getcmdlin: opt!=0\n"},
    };
    for (const refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        last_char = 'q';
        call_result r = call(f, c.stream);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }

    // opt is the last element of a sequence begun by the sub-function's header: reading it ends
    // the sequence, and the reader is back in number mode, where opt is not tested.
    std::memset(f.data, 0x55, 200);
    param_stream ended;
    ended.num(group).nibbles({6, 13, 14, 8, 0}).num(1).raw("\x05").num(3).num(9);
    address(ended, f.data_address());
    call_result r = call(f, ended);
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_EQ(buffer_text(f, 9), std::string("tool x y\0", 9));

    // In number mode opt is read and not tested; an explicit sub-mode 1 is accepted.
    std::memset(f.data, 0x55, 200);
    param_stream s;
    s.num(group).num(1).num(1).num(3).nibble(5).num(1).num(9);
    address(s, f.data_address());
    EXPECT_EQ(call(f, s).status, -1);
    EXPECT_EQ(buffer_text(f, 9), std::string("tool x y\0", 9));
}

}  // namespace
