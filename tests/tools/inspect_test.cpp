// trob-inspect through the real binary: every header form, packed files of each method,
// disassembly marks, JSON, and damaged files reported in one line without a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loader/v01_container.h"
#include "support/run_process.h"
#include "support/service_frame.h"
#include "v01write/container_writer.h"

using namespace test_support;
using testing::HasSubstr;

namespace {

// Puts the binary's path in front of the arguments, since run_process takes the program from
// argv[0]. Standard input is empty and the working directory is inherited, so callers pass full
// paths from a temp_dir. A run ended by a signal comes back with status -1, which the status
// checks in the tests catch as well.
process_result inspect(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bin_path("trob-inspect")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

// A long-form application: code that loads a data word through a fixed-up address, a data
// word that points into the data, and an entry behind a leading RET.
long_form_app sample_long() {
    // The expected reports below depend on these bytes. The 7 code bytes give a code image of 8
    // and the 12 data bytes a data image of 44. The code fixup 2 is the operand after C3 A1, which
    // holds 8; the data fixup 1 is reported at 0x4, so the two lists do not count positions alike.
    // Changing a byte here means changing the texts in HeaderForms, the JSON test and the
    // disassembly test.
    long_form_app a;
    a.code = {0xC3, 0xA1, 0x08, 0x00, 0x00, 0x00, 0xC3};  // ret; mov 8(data), %eax; ret
    a.data = {1, 0, 0, 0, 4, 0, 0, 0, 'h', 'i', 0, 0};
    a.entry = 1;
    a.flags = v01_format::flag_no_exit_newline;
    a.code_fixups = {{1, {2}}};
    a.data_fixups = {{1, {1}}};
    return a;
}

TEST(Inspect, HeaderForms) {
    temp_dir dir;
    std::string short_app = dir.write(
        "short.v01",
        write_short_form(
            {{0x90, 0xC3}, v01_format::flag_call_prefix | v01_format::flag_no_filter, {5, 6}}));
    std::string long_app = dir.write("long.v01", write_long_form(sample_long()));
    struct form_case {
        std::string file;
        std::vector<std::string> lines;
    };
    // In the short case the image size is 2 prefix bytes, 2 code bytes and 1 more, which makes 5.
    // The two spaces before "bytes: 2" matter: without them the text would also be found inside
    // "prefix bytes: 2" and prove nothing.
    const form_case cases[] = {
        {short_app,
         {"kind: application", "header form: short", "call prefix: yes", "relative-jump filter: no",
          "reg32-init values: 2", "initial EAX: 0x5", "initial ECX: 0x6", "  prefix bytes: 2",
          "  bytes: 2", "entry: 0x0", "code image bytes: 5"}},
        {long_app,
         {"header form: long", "records: 3", "kind flags, flags 0x2, exit newline no",
          "kind section, section 0", "byte run 7, image code, at 0x0, filter undone yes",
          "fixup list 1, base data image", "image code, at 0x2, stored 0x8, patched data+0x8",
          "entry 0x1", "kind section, section 1", "byte run 12, image data, at 0x0",
          "image data, at 0x4, stored 0x4, patched data+0x4", "entry: 0x1", "code image bytes: 8",
          "data image bytes: 44"}},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.file);
        process_result r = inspect({c.file});
        EXPECT_EQ(r.status, 0) << r.out;
        // Each text is searched for in the whole output, so neither the order of the lines nor
        // additional ones affect the result.
        for (const std::string& line : c.lines) EXPECT_THAT(r.out, HasSubstr(line));
    }
}

TEST(Inspect, PackedFilesAndPackedApplications) {
    temp_dir dir;
    std::string text;
    // The multiples of 7 from 0 to 13993, one to a line, make 10411 bytes of repetitive text.
    for (int i = 0; i < 2000; ++i) text += std::to_string(i * 7) + "\n";
    std::string plain = dir.write("text.txt", text);
    struct pack_case {
        std::vector<std::string> pack_args;
        std::vector<std::string> lines;
    };
    // The last case sets each parameter explicitly to show that the report follows the file. Its
    // "flags: 0x" only requires that a flags value is printed, not which one.
    const pack_case cases[] = {
        {{"--method=83"}, {"method: 0x83", "coding: LZ 0x83"}},
        {{"--method=85"}, {"method: 0x85", "coding: LZ 0x85"}},
        {{"--method=89", "--variant=1"}, {"method: 0x89", "variant: 1", "lc: 3", "pb: 2"}},
        {{"--method=89", "--variant=9", "--lc=0", "--lp=1", "--pb=0"},
         {"variant: 9", "lc: 0", "lp: 1", "pb: 0", "flags: 0x"}},
    };
    for (const pack_case& c : cases) {
        SCOPED_TRACE(c.pack_args[0] + (c.pack_args.size() > 1 ? c.pack_args[1] : ""));
        std::vector<std::string> argv = {bin_path("trob-pack"), "-c"};
        argv.insert(argv.end(), c.pack_args.begin(), c.pack_args.end());
        argv.push_back(plain);
        process_result packed = run_process(argv);
        ASSERT_EQ(packed.status, 0) << packed.err;
        // With -c the packed bytes arrive on standard output, and the string keeps zero bytes
        // among them. The same name is overwritten in each round.
        std::string file = dir.write("text.vpk", packed.out);
        process_result r = inspect({file});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_THAT(r.out, HasSubstr("kind: packed data"));
        EXPECT_THAT(r.out, HasSubstr("unpacked bytes: " + std::to_string(text.size())));
        // The captured output must be the packed file and nothing else, because its full length is
        // compared with the reported size.
        EXPECT_THAT(r.out, HasSubstr("packed bytes: " + std::to_string(packed.out.size())));
        EXPECT_THAT(r.out, HasSubstr("decodes: yes"));
        EXPECT_THAT(r.out, HasSubstr("check: CRC-32\n  check stored in: extra field\n"));
        EXPECT_THAT(r.out, HasSubstr("check matches: yes"));
        for (const std::string& line : c.lines) EXPECT_THAT(r.out, HasSubstr(line));
    }

    // Without a check, and with one that no longer matches what the stream unpacks to.
    process_result bare = run_process({bin_path("trob-pack"), "-c", "--no-check", plain});
    EXPECT_THAT(inspect({dir.write("bare.vpk", bare.out)}).out, HasSubstr("  check: none\n"));
    process_result checked = run_process({bin_path("trob-pack"), "-c", "--method=85", plain});
    std::string wrong = checked.out;
    // Exclusive-or with 0x10 changes the byte whatever it held, so the stored check is sure to
    // differ. Index 27 is the twelfth byte after the header.
    wrong[27] ^= 0x10;  // inside the extra field's CRC bits, after the 16-byte header
    process_result r = inspect({dir.write("wrong.vpk", wrong)});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("check matches: no\n"));
    EXPECT_THAT(r.out, HasSubstr("error: check value mismatch\n"));

    // A whole packed application, and one in the short packed form, show the header inside.
    for (const char* how : {"--app", "--app-short"}) {
        SCOPED_TRACE(how);
        // Written anew in each round, because trob-pack is given just this path and the result is
        // then read from it; the second round has to start from an unpacked application again.
        std::string app = dir.write("app.v01", write_long_form(sample_long()));
        ASSERT_EQ(run_process({bin_path("trob-pack"), how, "-f", app}).status, 0);
        process_result r = inspect({app});
        EXPECT_EQ(r.status, 0) << r.out;
        // Made a std::string so that the characters are compared and not the pointers.
        EXPECT_THAT(r.out, HasSubstr(std::string(how) == "--app" ? "kind: packed application"
                                                                 : "short packed form:"));
        EXPECT_THAT(r.out, HasSubstr("header form: long"));
        EXPECT_THAT(r.out, HasSubstr("image code, at 0x2, stored 0x8, patched data+0x8"));
    }
}

TEST(Inspect, DisassemblyMarksEntryFixupsAndSymbols) {
    temp_dir dir;
    std::string app = dir.write("long.v01", write_long_form(sample_long()));
    // The map is not named on the command line; it is found as the file's name plus ".map". Both
    // first and table have the value 0, but T marks code and D data, so the instruction at 0x0
    // must show first.
    dir.write("long.v01.map", "00000000 T first\n00000001 T main\n00000000 D table\n");
    process_result r = inspect({"--disasm", app});
    EXPECT_EQ(r.status, 0);
    // The text is matched as one piece. An entry mark would stand between the symbol and the
    // bytes, as it does at offset 0x1, so this also shows that offset 0x0 has none.
    EXPECT_THAT(r.out, HasSubstr("offset 0x0, symbol first, bytes c3, instruction ret\n"));
    // The fixed-up word shows as the file stores it: an offset into the data image.
    EXPECT_THAT(r.out, HasSubstr("offset 0x1, symbol main, entry yes, bytes a1 08 00 00 00, "
                                 "instruction mov eax, dword ptr [8], fixup data+0x8\n"));
}

TEST(Inspect, JsonIsOneObjectPerFile) {
    temp_dir dir;
    std::string app = dir.write("long.v01", write_long_form(sample_long()));
    std::string bad = dir.write("bad.v01", std::string("V\x01\x16", 3));
    // One damaged file makes the exit status 1, yet the good file before it must still be reported
    // in full.
    process_result r = inspect({"--json", app, bad});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines;
    // Cuts the output at its newlines. Text after the last newline is dropped, so an object
    // without its closing newline would leave the count short.
    for (size_t p = 0, q; (q = r.out.find('\n', p)) != std::string::npos; p = q + 1)
        lines.push_back(r.out.substr(p, q - p));
    // Stops the test here on a wrong count, because lines[0] and lines[1] are indexed below.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_THAT(lines[0], testing::StartsWith("{\"file\":\"" + app + "\",\"bytes\":"));
    EXPECT_THAT(lines[0], HasSubstr("\"header form\":\"long\",\"records\":3,\"record list\":[{"));
    // In JSON the position and the stored value are plain decimal numbers, while the patched value
    // stays a string in the form of the text report.
    EXPECT_THAT(lines[0],
                HasSubstr("{\"image\":\"code\",\"at\":2,\"stored\":8,\"patched\":\"data+0x8\"}"));
    EXPECT_THAT(lines[0], testing::EndsWith("\"code image bytes\":8,\"data image bytes\":44}"));
    // The unknown record byte 0x16 is at offset 2; the reported position 0x3 is the one just after
    // it.
    EXPECT_THAT(lines[1], testing::EndsWith(",\"error\":\"error-3 at byte 0x3\"}"));
}

TEST(Inspect, DamagedFilesSayWhereTheyGoWrong) {
    temp_dir dir;
    std::vector<uint8_t> long_file = write_long_form(sample_long());
    std::vector<uint8_t> cut(long_file.begin(), long_file.begin() + 12);
    // Put together from the writer's single steps, with finish called in the table below. The 2
    // code bytes give a 3-byte image, offsets 0 to 2, while a word patched at 0 needs offsets 0 to
    // 3.
    long_form_writer bad_fixup;
    begin_section(bad_fixup);
    put_byte_run(bad_fixup, {0x90, 0x90});
    put_fixups(bad_fixup, {0, {0}});  // patches a word past the 3-byte image
    struct damage_case {
        const char* name;
        std::vector<uint8_t> file;
        std::string error;
    };
    // The last two cases differ in one byte, 0x0D against 0x1B: the first is refused at its
    // parameter word, the second gets past that and fails in the body. The case cut in its size
    // field expects only "error: ", so its wording is left open.
    const damage_case cases[] = {
        {"empty", {}, "error: neither a VELTRA01 application (56 01) nor packed data"},
        {"long form cut short", cut,
         "error: Broken .v01 header: it runs past the end of the file at byte 0x8"},
        {"unknown record", {0x56, 0x01, 0x16}, "error: error-3 at byte 0x3"},
        {"number too long", {0x56, 0x01, 0xFF, 0xFF}, "error: getlen: too long. at byte 0x2"},
        {"three reg32-init values", {0x56, 0x01, 0x09, 0x80}, "error: reg32-init: internal error"},
        {"fixup outside the image", finish(bad_fixup),
         "error: Broken .v01 header: fixup outside the code image"},
        {"short packed form, bad selector",
         {0x56, 0x01, 0x70, 0x14, 0x05},
         "error: Unknown .v01 format"},
        {"short packed form, broken body",
         {0x56, 0x01, 0x70, 0x11, 0x05, 0x00, 0x00},
         "error: Broken .v01 format"},
        {"packed header cut in its size field",
         {0x89, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 'B', 'R', 'I', 'V', 'A', 'C', 'M', 'P', 0x00},
         "error: "},
        {"packed parameter word without its form bit",
         {0x83, 0xFF, 0xFF, 0xFF, 0x01, 0,   0,    0,    'B',  'R',
          'I',  'V',  'A',  'C',  'M',  'P', 0x21, 0x0D, 0x01, 0xFF},
         "error: packed header: parameter word bit 0 is clear"},
        {"packed body that does not decode",
         {0x83, 0xFF, 0xFF, 0xFF, 0x01, 0,   0,    0,    'B',  'R',
          'I',  'V',  'A',  'C',  'M',  'P', 0x21, 0x1B, 0x01, 0xFF},
         "error: packed body does not decode"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name has no extension, so what kind of file it is has to come from its bytes, even
        // when there are none.
        process_result r = inspect({dir.write("damaged", c.file)});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.signal, 0);
        // Counts each occurrence, moving on by one character after a match so that the search
        // advances. Exactly one is required: a second message about the same damage fails the case
        // just as silence does.
        size_t errors = 0;
        for (size_t p = 0; (p = r.out.find("error:", p)) != std::string::npos; ++p) ++errors;
        EXPECT_EQ(errors, 1u) << r.out;
        EXPECT_THAT(r.out, HasSubstr(c.error)) << r.out;
    }
    // The directory is fresh and nothing has created this name. The message is expected on
    // standard output, like the errors about damaged contents.
    process_result missing = inspect({dir.file("missing.v01")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.out, HasSubstr("error: cannot be read"));
}

}  // namespace
